// A suite whose cases read its generated archives through plug-ins it registers once (into
// s_registered, which every case checks): the plug-ins' cores shut down after the suite, before
// the archives go. A test that uses it links tarnix_internal and qztgen_core.
#pragma once

#include "connector/plugins.h"
#include "platform/base/hresult.h"
#include "testsupport/generatedarchives.h"

namespace vt::testing {

template <class Base = ::testing::Test> class PluginArchiveSuite : public ArchiveSuite<Base> {
public:
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        ArchiveSuite<Base>::TearDownTestSuite();
        s_registered = E_FAIL;
    }

protected:
    inline static HRESULT s_registered = E_FAIL;
};

} // namespace vt::testing
