/*
 * Builds the one module object that ties the control's class id to its registry script and to
 * Create, which passes a requested interface id on to CreateBranwelCtrl.
 */
#include "branwel/module.h"

#include "branwel/control.h"

namespace branwel {

namespace {
// NoRemove keeps the CLSID key, shared by the whole system, when the script is undone; ForceRemove
// clears an old subkey before writing it.
constexpr char kCtrlScript[] = R"(
HKCR
{
    Branwel.BranwelCtrl.1 = s 'BranwelCtrl Class'
    {
        CLSID = s '{076AB98A-367D-47D5-98CA-441126982263}'
    }
    Branwel.BranwelCtrl = s 'BranwelCtrl Class'
    {
        CLSID = s '{076AB98A-367D-47D5-98CA-441126982263}'
        CurVer = s 'Branwel.BranwelCtrl.1'
    }
    NoRemove CLSID
    {
        ForceRemove {076AB98A-367D-47D5-98CA-441126982263} = s 'BranwelCtrl Class'
        {
            ProgID = s 'Branwel.BranwelCtrl.1'
            VersionIndependentProgID = s 'Branwel.BranwelCtrl'
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove Control
            ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 107'
            MiscStatus = s '0'
            {
                '1' = s '131473'
            }
            TypeLib = s '{AFCA1D74-886E-409E-A4E4-128CC7C2B560}'
            Version = s '1.0'
        }
    }
}
)";

HRESULT Create(IUnknown*, REFIID riid, void** ppv)
{
    return CreateBranwelCtrl(riid, ppv);
}
} // namespace

vt::ComModule& Module()
{
    // Built at the first call, so the reference exports.cpp takes during static initialization
    // finds it ready, whatever the order of the source files.
    static vt::ComModule module({{CLSID_BranwelCtrl, &Create, kCtrlScript}});
    return module;
}

} // namespace branwel
