/*
 * The process-wide state, made on first call and never freed.
 */
#include "cvfob/library_state.h"

namespace cvfob {

LibraryState& Library() {
    static LibraryState* state = new LibraryState;
    return *state;
}

}  // namespace cvfob
