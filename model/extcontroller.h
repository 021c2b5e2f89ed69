// The operator keyboard's number of a stored view, sequence or site.
#pragma once

struct IExtControllerItem {
    virtual ~IExtControllerItem() = default;
    virtual int GetKpdNumber() const = 0;
    virtual void SetKpdNumber(int number) = 0;
};
