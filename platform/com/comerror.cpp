/*
 * Throws HRESULT failures as _com_error and derives their text and short code.
 */
#include "platform/com/comerror.h"

QString _com_error::ErrorMessage() const
{
    return vt::HResultText(m_hr);
}

WORD _com_error::WCode() const noexcept
{
    const auto v = static_cast<std::uint32_t>(m_hr);
    // 0x80040205 gives 5; 0x80040200 gives 0, as codes outside the range do.
    return (v >= 0x80040200u && v <= 0x8004FFFFu) ? static_cast<WORD>(v - 0x80040200u) : 0;
}

void _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}

void _com_issue_error(HRESULT hr, const QString& description)
{
    throw _com_error(hr, description);
}
