/*
 * Maps each Phase to a lowercase word; a value outside the enum also gives "idle".
 */
#include "daemon/status.hpp"

namespace parlow {

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Idle:
            return "idle";
        case Phase::Recording:
            return "recording";
        case Phase::Decoding:
            return "decoding";
    }
    return "idle";
}

}  // namespace parlow
