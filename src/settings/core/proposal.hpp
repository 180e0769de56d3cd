#pragma once

#include <string>

// A rule that the local language model suggests, kept by the window until the
// user adopts or dismisses it.
namespace parlow::settings {

enum class ProposalKind { Replacement, Snippet };

struct Proposal {
    std::string say;      // what the user says
    std::string becomes;  // what it should turn into
    std::string reason;   // the model's one-line reason; may be empty
    ProposalKind kind = ProposalKind::Replacement;

    bool operator==(const Proposal&) const = default;
};

}  // namespace parlow::settings
