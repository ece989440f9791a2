#pragma once
// The control socket of a running service (SOCK_SEQPACKET at
// run/cryvane/services/<name>/control.sock): one request per connection, the
// control code, answered by the result and the service's status.
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "platform/services/service_status.h"

namespace cv::svc::detail {

struct ControlRequest {
    uint32_t control = 0;
};
static_assert(sizeof(ControlRequest) == 4);

struct ControlReply {
    uint32_t result = 0;  // Win32 error
    ServiceStatus status;
};
static_assert(sizeof(ControlReply) == 32);

// Client side. 1063 when nothing listens on the socket (no dispatcher yet, or
// a program without one), 1061 when the connection is dropped unanswered,
// 1053 when it does not answer in time.
uint32_t SendControlRequest(std::string_view name, uint32_t control, ControlReply& reply);

// Service side: the listening socket, readable and writable by every local user
// (each control is checked against the caller's uid); -1 with the error set.
int ListenForControls(std::string_view name, uint32_t& error);

// A caller's connection and, once it has come, its request.
struct PendingControl {
    int fd = -1;
    uid_t uid = 0;
    ControlRequest request;
};
// Takes one waiting connection without waiting (the listening socket is
// non-blocking): its descriptor, non-blocking, and the caller's uid; -1 when
// none waits or the caller's uid cannot be read.
int AcceptCaller(int listenFd, uid_t& uid);
// Reads the request that has come on the connection, without waiting; false
// when what came is not one request (or nothing has).
bool ReadRequest(PendingControl& pending);
void AnswerControl(PendingControl& pending, const ControlReply& reply);

}  // namespace cv::svc::detail
