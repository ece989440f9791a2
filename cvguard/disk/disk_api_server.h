#pragma once
// The mount service's inverted-call server: the driver's disk requests
// (mount, unmount, query, read, write, backup) turned into work on image files
// and partitions.
#include <cstdint>
#include <string>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvguard/disk/disk_context.h"
#include "cvguard/server/inverted_call_server.h"

// The server is the handlers' disk context: its table, pools and connection.
class CInvertedCallDiskAPIServer : public CInvertedCallServer, public DiskContext {
public:
    explicit CInvertedCallDiskAPIServer(std::string pluginsFolder);
    ~CInvertedCallDiskAPIServer() override;

    // Force-dismounts every disk of the driver (a service stop), while the
    // server still answers for them.
    void DismountDisks() override;

protected:
    bool OnStart() override;
    void OnStop() override;
    int ProcessInvertedCall(CallContext* context, uint8_t* request, uint32_t requestLength, uint8_t* reply,
                            uint32_t& replyLength) override;

private:
    // Runs the transfer on this thread; it answers the call itself.
    void RunTransfer(CallContext* context, const uint8_t* request, bool write);
    int AnswerTransferFailure(CallContext* context, uint32_t type, const uint8_t* request, uint32_t requestLength);

    const std::string pluginsFolder_;
};

// Whether the cipher host has a cipher: without one the service can decrypt
// nothing, and every mount is answered KDISK_CANNOT_DECRYPT.
bool HostHasCiphers();
