// The diagnostics exports: debug log, packet log and profiler switches.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/Frame.h"
#include "diag/DebugLog.h"
#include "link/PacketLog.h"

using qbx::api::Frame;
using qbx::api::Guarded;
using qbx::api::InFrame;
using qbx::diag::ApiLog;

extern "C" {

QBX_API int QBX_CALL qbxEnableAPIProfiling(int enable) {
    return InFrame().Enter("qbxEnableAPIProfiling(enable=%d)", enable).Run([&](Frame &f) {
        int previous = ApiLog().SetProfiling(enable);
        qbx::diag::ProfileStart(0);
        f.Trace("Returning value %d", previous);
        return previous;
    });
}

QBX_API void QBX_CALL qbxProfileTimestamp(const char *message) {
    Guarded([&] {
        qbx::diag::ProfileStop(message ? message : "");
        qbx::diag::ProfileStart(0);
    });
}

QBX_API int QBX_CALL qbxEnableDebugLogging(int enable) {
    return Guarded([&] {
        qbx::diag::DebugLog &log = ApiLog();
        int previous = log.IsLogging() ? 1 : 0;
        if (!previous && (enable & 1)) {
            log.EnableLogging();  // writes "Logging enabled."
        } else if (enable == 0 && previous) {
            log.WriteLineF("Logging disabled.");
            log.DisableLogging();
        }
        QBX_TRACE("Returning value %d", previous);
        return previous;
    });
}

QBX_API int QBX_CALL qbxSuppressDebugLogging(int flag) {
    return Guarded([&] { return ApiLog().SetSuppressed(flag); });
}

QBX_API char *QBX_CALL qbxGetDebugLogPath(char *buffer, int size) {
    return Guarded([&]() -> char * {
        if (buffer && size > 0) {
            std::snprintf(buffer, static_cast<size_t>(size), "%s", ApiLog().LogFolder().c_str());
        }
        return buffer;
    });
}

QBX_API int QBX_CALL qbxLogComment(const char *text) {
    return Guarded([&] {
        const std::string rule(70, '#');
        // Each line of the client's text is a line of its own; the ones after
        // the first carry the continuation mark.
        const std::vector<std::string> lines = qbx::diag::ClientTextLines(text);
        QBX_TRACE("%s", rule.c_str());
        for (size_t i = 0; i < lines.size(); ++i) {
            const char *mark = i == 0 ? "COMMENT: " : qbx::diag::kContinuationMark;
            qbx::diag::TraceLine(0, nullptr, "%s%s", mark, lines[i].c_str());
        }
        QBX_TRACE("%s", rule.c_str());
        qbx::link::LogNote("%s", rule.c_str());
        for (size_t i = 0; i < lines.size(); ++i) {
            const char *mark = i == 0 ? "COMMENT: " : qbx::diag::kContinuationMark;
            qbx::link::LogNote("%s%s", mark, lines[i].c_str());
        }
        return qbx::link::LogNote("%s", rule.c_str());
    });
}

QBX_API int QBX_CALL qbxEnablePacketLogging(int enable) {
    return InFrame().Enter("qbxEnablePacketLogging(enable=%d)", enable).Run([&](Frame &f) {
        int previous = qbx::link::SetPacketLoggingSwitch(enable);
        ApiLog().SetPacketLogging(enable != 0 ? 1 : 0);
        f.Trace("Packet logging is %s.", enable != 0 ? "enabled" : "disabled");
        return f.Return(previous);
    });
}

}  // extern "C"
