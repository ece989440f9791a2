#pragma once
// TryReadPassword: the raw credential record "W0000" from the token, with
// PIN requests through the module when the object (or the token) wants one.
class CNonCryptedLogger;
class WipedBuffer;

namespace cv::logon {

class ModuleChannel;

// True with the record (possibly empty) in locked memory.
bool TryReadPassword(CNonCryptedLogger& log, const ModuleChannel& channel, WipedBuffer& record);

}  // namespace cv::logon
