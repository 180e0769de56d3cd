#pragma once

// Tells assistive tools what the painted widgets are: a role, the name a user
// sees, their state, and how to press them.
namespace parlow::settings::qt {

// Installs the descriptions once for the whole program.
void install_accessibility();

}  // namespace parlow::settings::qt
