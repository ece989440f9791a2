#pragma once
// The key page without widgets: what the key-source controls must give
// before the page may be left, and the request's key fields they fill.
#include <cstdint>
#include <functional>
#include <string>

#include "client/drives/image_create_request.h"

namespace cv::hub {

// What the key page asks of its key-source controls.
class KeyPageSources {
public:
    virtual ~KeyPageSources() = default;
    // The chosen sources (1 password, 2 electronic key, 4 key file); 0 when
    // none is chosen, after the controls' own message unless quiet.
    virtual uint32_t GetKeyMode(bool quiet) = 0;
    // The text password into the caller's locked buffer of `size` bytes
    // (empty when the password is not chosen); false, with the buffer wiped,
    // when the controls refuse it (too short, not confirmed), after their
    // own message unless quiet.
    virtual bool GetPassword(char* buffer, uint32_t size, bool quiet) = 0;
    // The full name of the chosen token object; false when none is chosen.
    virtual bool GetSelectedObject(std::string& name) = 0;
    virtual std::string GetKeyFileName() = 0;
    // Reads the token's objects again (after the key manager ran), keeping
    // the selected one when it is still there.
    virtual void RefillObjects() {}
};

// 0 when the key file can be opened for reading, else its Win32 error (a
// folder, FIFO or device is no key file).
uint32_t TestOpenKeyFile(const std::string& path);

// The page's Next: empties the request's key fields, fills them from the
// controls and checks the key file; with `gatherRandom` set, `randomPoints`
// then runs the random data dialog (false: cancelled). True when the page
// may be left; after a refusal the fields hold what the attempt got.
bool KeyPageNext(KeyPageSources& controls, volume::ImageCreateRequest& request, bool gatherRandom,
                 const std::function<bool()>& randomPoints);

}  // namespace cv::hub
