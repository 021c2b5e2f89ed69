// Support of the tests that reach the built plug-in as the viewer does: the library loaded and its
// registration exports called as the registration tool calls them.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "platform/system/module.h"
#include "testsupport/fakeplugin.h"

namespace e2etest {

// The plug-in's exports, called as the registration tool calls them.
class Library {
public:
    Library() : m_module(LoadLibrary(connectortest::W(QStringLiteral(QUENDAR_LIBRARY))))
    {
        EXPECT_NE(m_module, nullptr) << vt::LastModuleError().toStdString();
    }
    ~Library()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HRESULT Call(const char* name) const
    {
        auto fn = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
        return fn ? fn() : E_NOTIMPL;
    }

private:
    HMODULE m_module;
};

} // namespace e2etest
