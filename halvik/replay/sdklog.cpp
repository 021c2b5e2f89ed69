/*
 * Passes log messages to the SDK's COM log object as BSTRs. CreateSdkLogSink activates that object
 * and wraps it in a sink, or returns null when activation fails. LogMessage converts its four
 * strings through AnsiToBstr, whose failures surface as COM errors.
 */
#include "sdklog.h"

#include "platform/com/activation.h"
#include "platform/com/comerror.h"
#include "platform/text/codepage.h"
#include "tarnix/classes.h"

namespace Kelta {

namespace {

// The UTF-16 form of bytes in one code page, or false when the page does not define them.
bool Decode(UINT codePage, DWORD flags, const std::string& text, CComBSTR& out)
{
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (units <= 0)
        return false;
    BSTR bstr = ::SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (!bstr)
        _com_issue_error(E_OUTOFMEMORY);
    out.Attach(bstr);
    return MultiByteToWideChar(codePage, flags, text.data(), size, bstr, units) == units;
}

} // namespace

CComBSTR AnsiToBstr(const std::string& text)
{
    CComBSTR result;
    // MultiByteToWideChar rejects a zero length, so empty text gets its own allocated zero-length
    // BSTR.
    if (text.empty()) {
        BSTR empty = ::SysAllocStringLen(u"", 0);
        if (!empty)
            _com_issue_error(E_OUTOFMEMORY);
        result.Attach(empty);
        return result;
    }
    // Strict UTF-8 goes first because the ANSI page could accept the same bytes as wrong
    // characters: C3 A9 becomes the single unit U+00E9, while a lone E9 is invalid UTF-8 and falls
    // through.
    if (Decode(CP_UTF8, MB_ERR_INVALID_CHARS, text, result) || Decode(CP_THREAD_ACP, 0, text, result))
        return result;
    _com_issue_error(E_OUTOFMEMORY);
}

void SdkLogSink::LogMessage(const std::string& className, const std::string& method, const std::string& category,
                            int level, const std::string& message)
{
    if (!m_log)
        return;
    CComBSTR cls = AnsiToBstr(className);
    CComBSTR name = AnsiToBstr(method);
    CComBSTR zone = AnsiToBstr(category);
    CComBSTR text = AnsiToBstr(message);
    m_log->LogMessage(cls, name, zone, level, text);
}

std::unique_ptr<ILogSink> CreateSdkLogSink()
{
    TNX::ILog* log = nullptr;
    if (FAILED(CoCreateInstance(TNX::CLSID_Log, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ILog>(),
                                reinterpret_cast<void**>(&log))) ||
        !log)
        return nullptr;
    auto sink = std::make_unique<SdkLogSink>(log);
    // Gives up the reference from CoCreateInstance; the sink must hold its own.
    log->Release();
    return sink;
}

} // namespace Kelta
