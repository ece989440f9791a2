#pragma once
// Messages to the running management program from other processes of the
// same user: a second start's setup request (0x506) or its request to show
// the control panel (the command 0x111 with wParam 24), the question whether
// a drive letter is one of the program's disks (0x600), and the control
// request "ORV Cryvane Message" (0xC000 here). They travel over a
// SOCK_SEQPACKET socket of the user's own, "cvhub.sock" in the user's
// private run folder (cv::UserRunFolder), each one record
// of three u32 {message, wParam, lParam}, little-endian, in both directions:
// every request gets one reply record on its connection. Only the same user
// or root is served; a record of another size ends the connection.
#include <sys/types.h>

#include <QObject>

#include "platform/base/hub_socket.h"

class QSocketNotifier;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace cv::hub {

#pragma pack(push, 1)
struct HubMessageRecord {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
};
#pragma pack(pop)
static_assert(sizeof(HubMessageRecord) == 12);

// A command of the main window; other processes may send only the one that
// shows the control panel (wParam 24).
inline constexpr uint32_t WM_COMMAND = 0x111;
inline constexpr uint32_t WM_SETUP_REQUEST = 0x506;
inline constexpr uint32_t WM_QUERY_DRIVE_MOUNTED = 0x600;
// "ORV Cryvane Message": lParam 1 exit, 2 close when nothing is mounted.
inline constexpr uint32_t kControlRequestMessage = kHubControlRequest;

// The user's socket, in their private run folder (empty when they have none).
std::filesystem::path HubSocketPath();

// Serves the socket on the thread that made it (the GUI thread), through
// its event loop. At most kMaxConnections at once; each connection is
// served one record at a time.
class HubMessageServer : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kMaxConnections = 16;
    // Computes the reply to a request.
    using Handler = std::function<HubMessageRecord(const HubMessageRecord& request)>;

    explicit HubMessageServer(Handler handler, QObject* parent = nullptr);
    ~HubMessageServer() override;

    // Listens at path, replacing a socket a dead instance left there. False
    // with the reason logged.
    bool Listen(const std::filesystem::path& path = HubSocketPath());

private:
    void Accept();
    void Serve(int fd);
    void Drop(int fd);

    Handler handler_;
    int listener_ = -1;
    std::filesystem::path path_;
    QSocketNotifier* listenerNotifier_ = nullptr;
    std::map<int, QSocketNotifier*> connections_;  // fd -> its notifier (a child of this object)
};

// Sends one request to the user's running program and waits up to
// timeoutMs for its reply. False when no program of the same user (or of
// root) answers.
bool SendHubMessage(const HubMessageRecord& request, HubMessageRecord* reply, int timeoutMs,
                    const std::filesystem::path& path = HubSocketPath());

// May a peer with this uid talk to a program run by ownUid? The same user, or root.
bool IsTrustedPeer(uid_t peerUid, uid_t ownUid);

}  // namespace cv::hub
