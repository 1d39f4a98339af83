// The contract between the protocol decoders and the control: the decoders hand every decoded log to
// INotifyQZRealtimeLogComm as one value record; the control turns each call into an event on the host's
// UI thread. Texts are 8-bit strings in the ANSI code page, as the device sent them.
// It lives with the protocol, which calls it; the control, its implementer, includes it from here.
#pragma once

#include <platform/variant_time.h>

#include <cstdint>
#include <string>

// One general log of a binary frame.
struct GLogRecord {
    std::string strRootIP;    // the connection's peer, dotted decimal
    std::string strDeviceIP;  // the address carried inside the record, dotted decimal
    int32_t nDevicePort = 0;
    int32_t nDeviceID = 0;
    int32_t nSEnrollNumber = 0;  // the record's 32 bits unchanged: 2^31 and above are negative
    int32_t nVerifyMode = 0;
    int32_t nInOutMode = 0;
    DATE dtLogDate = 0.0;
    std::string strSerialNo;
};

// One text log (one entry of a JSON message).
struct TextLogRecord {
    std::string strClientIP;  // the connection's peer, dotted decimal
    int32_t nClientPort = 0;  // the connection's peer port, host order
    std::string strLogText;
};

// One text log with an optional image.
struct TextImageLogRecord {
    std::string strClientIP;
    int32_t nClientPort = 0;
    std::string strLogText;
    std::string strLogImage;  // upper-case hexadecimal, two digits per byte; empty without image
};

// Why bytes of a connection went without a log.
enum class FrameDropReason : int32_t {
    Junk = 1,        // bytes that can begin no frame
    FrameTooLarge,   // dropped bytes that hold a header announcing more than MAX_FRAME_SIZE
    MalformedEntry,  // one entry of a message: a JSON entry too long, a record of an unknown layout
    MalformedBody,   // a whole frame whose body breaks its message's rules, or a binary frame with no
                     // whole record or mode 0
};

// Bytes dropped from one connection's stream.
struct FrameDropRecord {
    std::string strClientIP;  // the connection's peer, dotted decimal
    int32_t nClientPort = 0;  // the connection's peer port, host order
    FrameDropReason reason = FrameDropReason::Junk;
    uint32_t nBytes = 0;  // of the entry, of the whole frame (header included), or of the junk
};

// Implemented by the control. Every call is made on the worker thread and returns once the record has
// been delivered to the host, or queued to be delivered before the caller answers the frame it came in
// (or dropped for want of memory); it reports nothing back and must not throw. The callee owns the record it
// receives and keeps nothing that refers to the caller's storage.
class INotifyQZRealtimeLogComm {
  public:
    virtual void OnGLogData(GLogRecord record) = 0;
    virtual void OnGLogText(TextLogRecord record) = 0;
    virtual void OnGLogTextAndImage(TextImageLogRecord record) = 0;
    virtual void OnGLogTextOnDoorOpen(TextImageLogRecord record) = 0;
    // Bytes that the decoders dropped; the same thread and rules as above. An implementation that does
    // not care about them need not say so.
    virtual void OnFrameDropped(FrameDropRecord record) {}

  protected:
    // Nobody deletes an implementation through this interface.
    ~INotifyQZRealtimeLogComm() = default;
};
