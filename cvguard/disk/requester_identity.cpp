/*
 * Copies the uid, gid and groups the driver named beside a call into an identity; a missing
 * context or missing requester yields none.
 */
#include "cvguard/disk/requester_identity.h"

std::optional<RequesterIdentity> RequesterOf(const CallContext* context) {
    if (context == nullptr || context->onBehalfOf == nullptr) return std::nullopt;
    const cv::devio::CallRequester& requester = *context->onBehalfOf;
    return RequesterIdentity{requester.uid, requester.gid,
                             std::vector<gid_t>(requester.groups.begin(), requester.groups.end())};
}
