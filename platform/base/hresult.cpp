/*
 * Keeps a last-error value for each thread and turns result codes into text. The text lookup walks
 * two constant tables in turn: the first is keyed by whole HRESULTs, the second by system error
 * codes that are converted to HRESULTs for the comparison. The first match wins, and a code found
 * in neither table comes back as a hexadecimal number. The last-error value plays no part in the
 * lookup; a caller that wants its text converts and passes it.
 */
#include "platform/base/hresult.h"

namespace {
// Starts as ERROR_SUCCESS in each new thread, and an error set on one thread is invisible to the
// others, so it has to be read on the thread that made the failing call.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// A row matched against the whole HRESULT, so it can describe a code of any facility, and success
// codes as well.
struct Text {
    HRESULT hr;
    const char* text;
};

// Searched first, so its wording wins where both tables cover a value: E_ACCESSDENIED, E_HANDLE,
// E_OUTOFMEMORY and E_INVALIDARG equal the converted system codes 5, 6, 14 and 87. To change what
// HResultText says for those, edit the row here. Codes that share one value can have only one
// effective row, as a later one would never be reached. Texts are returned as they stand, so the
// "%1" of STG_E_FILENOTFOUND reaches the caller unfilled.
constexpr Text kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_PENDING, "The data necessary to complete this operation is not yet available."},
    {E_BOUNDS, "The operation attempted to access data outside the valid range"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_HANDLE, "The handle is invalid."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_WRITEREGDB, "Could not write key to registry"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {CONNECT_E_NOCONNECTION, "The connection point has no such connection."},
    {CONNECT_E_ADVISELIMIT, "The connection point cannot take more connections."},
    {CONNECT_E_CANNOTCONNECT, "The connection point cannot connect to this sink."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {STG_E_FILENOTFOUND, "%1 could not be found."},
    {STG_E_ACCESSDENIED, "Access Denied."},
};

// A row holds the bare system code, not an HRESULT. The row for code 2 therefore answers
// 0x80070002, not the plain value 2.
struct Win32Text {
    DWORD code;
    const char* text;
};

// Every system error code the platform layer gives, for HRESULT_FROM_WIN32 results.
constexpr Win32Text kWin32Texts[] = {
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid application."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_HOOK_HANDLE, "Invalid hook handle."},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
    {ERROR_WINDOW_OF_OTHER_THREAD, "Invalid window; it belongs to other thread."},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows."},
    {ERROR_INVALID_INDEX, "Invalid index."},
    {ERROR_INVALID_HOOK_FILTER, "Invalid hook procedure type."},
    {ERROR_INVALID_FILTER_PROC, "Invalid filter procedure."},
    {ERROR_HOOK_NEEDS_HMOD, "Cannot set nonlocal hook without a module handle."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_DATATYPE_MISMATCH, "The data supplied is of the wrong type."},
    {ERROR_UNSUPPORTED_TYPE, "Data of this type is not supported."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
};
} // namespace

// Reading does not clear the value: it stays until the same thread calls SetLastError again, so it
// says something only right after a call known to have set it.
DWORD GetLastError()
{
    return t_lastError;
}
// Accepts any value. Setting ERROR_SUCCESS before a call is the way to tell a fresh error from one
// left behind earlier.
void SetLastError(DWORD err)
{
    t_lastError = err;
}

namespace vt {
// Expects an HRESULT. A raw system code has to go through HRESULT_FROM_WIN32 first: a plain 1
// would be read as S_FALSE, and a plain 5 would end as an unknown error.
QString HResultText(HRESULT hr)
{
    for (const auto& t : kTexts)
        if (t.hr == hr)
            return QString::fromLatin1(t.text);
    // The conversion is done per row: ERROR_TIMEOUT, 1460 or 0x5B4, becomes 0x800705B4 and is
    // compared in that form.
    for (const auto& t : kWin32Texts)
        if (HRESULT_FROM_WIN32(t.code) == hr)
            return QString::fromLatin1(t.text);
    // The unsigned cast matters because failure codes are negative and would otherwise print with
    // a minus sign. Only the digits are put in upper case, so the "0x" stays lower:
    // CO_E_NOT_SUPPORTED, which has no row, gives "Unknown error 0x80004021", and a plain 5 is
    // padded to "0x00000005".
    return QStringLiteral("Unknown error 0x") +
           QString::number(static_cast<quint32>(hr), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
} // namespace vt
