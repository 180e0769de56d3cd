#pragma once

// The desktop's light or dark preference, which the System appearance follows.
namespace parlow::settings {

// Asks org.freedesktop.portal.Settings on the session bus for the colour
// scheme; false (light) when the portal cannot be read.
bool portal_prefers_dark();

// The same, asked once and kept.
bool system_prefers_dark();

}  // namespace parlow::settings
