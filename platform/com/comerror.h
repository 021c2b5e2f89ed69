// The exception that carries a failed HRESULT through C++ code (no error-info objects here).
#pragma once

#include <utility>

#include <QString>

#include "platform/base/hresult.h"

// Deliberately not a std::exception: callers tell "an HRESULT failure" apart from every other
// exception by catching this type first.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    _com_error(HRESULT hr, QString description) : m_hr(hr), m_description(std::move(description)) {}

    HRESULT Error() const noexcept { return m_hr; }
    // The system text of the code (vt::HResultText).
    QString ErrorMessage() const;
    // The description given when raised; empty when none was.
    QString Description() const { return m_description; }
    // The code of an interface-specific error (0x80040200..0x8004FFFF), else 0.
    WORD WCode() const noexcept;

private:
    HRESULT m_hr;
    QString m_description;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_error(HRESULT hr, const QString& description);
