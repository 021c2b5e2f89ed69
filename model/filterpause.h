// Holds the filter's worker off the model while the UI thread changes it, and evaluates the
// filter again afterwards when one is set, so the change is seen. Pauses nest: only the
// outermost one waits for the worker and starts it again, so no evaluation runs while an
// enclosing change is still under way.
#pragma once

#include "model/system.h"

class CFilterPause {
public:
    explicit CFilterPause(ISystemFilter* filter) : m_pFilter(filter), m_bOuter(Depth()++ == 0)
    {
        m_bRestart = m_bOuter && filter && (filter->Cancel() || filter->IsFilterActive());
    }
    ~CFilterPause()
    {
        --Depth();
        if (m_bRestart)
            m_pFilter->Restart();
    }
    CFilterPause(const CFilterPause&) = delete;
    CFilterPause& operator=(const CFilterPause&) = delete;

private:
    // The model changes on the UI thread only.
    static int& Depth()
    {
        static thread_local int depth = 0;
        return depth;
    }

    ISystemFilter* m_pFilter;
    bool m_bOuter;
    bool m_bRestart = false;
};
