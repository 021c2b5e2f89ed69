// The module log's sink in the program: the SDK's logging object, created by class id. The
// module's narrow texts become BSTRs on the way.
#pragma once

#include <memory>
#include <string>

#include "kelta/log.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "tarnix/log.h"

namespace Kelta {

// A narrow text of the module as a BSTR. On this system the module's texts (paths, URLs, the
// UTF-16 texts it converted itself) are UTF-8, so valid UTF-8 is taken as such; any other byte
// sequence is read in the thread's ANSI code page. Out of memory raises _com_error(E_OUTOFMEMORY).
CComBSTR AnsiToBstr(const std::string& text);

// Hands the module log's five values to an ILog; what LogMessage returns is not looked at.
class SdkLogSink final : public ILogSink {
public:
    explicit SdkLogSink(TNX::ILog* log) : m_log(log) {}
    void LogMessage(const std::string& className, const std::string& method, const std::string& category, int level,
                    const std::string& message) override;

private:
    CComPtr<TNX::ILog> m_log;
};

// The SDK's logging object (any context) as a sink; null when it cannot be created, so that the
// next message tries again.
std::unique_ptr<ILogSink> CreateSdkLogSink();

} // namespace Kelta
