#pragma once

// The desktop's light or dark preference, which the System appearance follows.
namespace parlow::settings {

// Asks org.freedesktop.portal.Settings for the colour scheme once and keeps
// the answer; false (light) when the portal cannot be read.
bool system_prefers_dark();

}  // namespace parlow::settings
