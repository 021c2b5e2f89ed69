// Holds the filter's worker off the model while the UI thread changes it, and evaluates the
// filter again afterwards when one is set, so the change is seen.
#pragma once

#include "model/system.h"

class CFilterPause {
public:
    explicit CFilterPause(ISystemFilter* filter)
        : m_pFilter(filter), m_bRestart(filter && (filter->Cancel() || filter->IsFilterActive()))
    {
    }
    ~CFilterPause()
    {
        if (m_bRestart)
            m_pFilter->Restart();
    }
    CFilterPause(const CFilterPause&) = delete;
    CFilterPause& operator=(const CFilterPause&) = delete;

private:
    ISystemFilter* m_pFilter;
    bool m_bRestart;
};
