#pragma once
// The one way a token operation reaches its plug-in: promotion (this handle
// becomes the server when none serves), then one exchange with the server.
// Part of libcvfob.so's interface to the layer's own tests as well.
#include <cstddef>

#include "cvfob/cvfob_api.h"

namespace cvfob {

// 0 when a reply came (the operation's own status is in it; *bytesRead its
// length); the promotion's failure status; 2 when the exchange failed; 4 for
// a NULL handle. The caller holds the global mutex.
__attribute__((visibility("default"))) CvtStatus CallServer(CvfobHandle handle, const void* request,
                                                            size_t requestLength, void* reply, size_t replySize,
                                                            size_t* bytesRead);

}  // namespace cvfob
