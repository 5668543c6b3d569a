/*
 * Turns error numbers into English text, and a POSIX errno into a Windows error number.
 * errorMessage and hresultMessage scan constant tables, and hresultMessage hands an HRESULT that
 * wraps a Windows error on to errorMessage. windowsErrorFromErrno maps an errno through a switch
 * that also weighs which operation failed; its path overload then looks at the disk to tell a
 * missing file from a missing folder. No state changes between calls, so they need no order, but
 * the path overload's answer depends on the file system at that moment.
 */
#include "platform/errors.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// One row of the table that errorMessage scans from the top; the first match wins, so a second row
// with the same code would never be seen.
struct ErrorText {
    std::uint32_t code;
    // Handed out as written: the %1 in the text for ERROR_BAD_EXE_FORMAT is not replaced by a file
    // name.
    const char* text;
};

// The English texts of every Windows error number the layer reports.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out."},
    {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error has occurred."},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was canceled."},
    {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was reset or terminated."},
    {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     "A stop control has been sent to a service that other running services are dependent on."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_INVALID_OWNER, "This security ID may not be assigned as the owner of this object."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_INSTALL_USEREXIT, "User cancelled installation."},
    {ERROR_INSTALL_FAILURE, "Fatal error during installation."},
    {ERROR_UNKNOWN_PRODUCT, "This action is only valid for products that are currently installed."},
    {ERROR_BAD_QUERY_SYNTAX, "SQL query syntax invalid or unsupported."},
    {ERROR_INSTALL_ALREADY_RUNNING, "Another installation is already in progress. Complete that installation before proceeding with this install."},
    {ERROR_INSTALL_PACKAGE_OPEN_FAILED, "This installation package could not be opened. Verify that the package exists and that you can access it, or contact the application vendor to verify that this is a valid Windows Installer package."},
    {ERROR_INSTALL_PACKAGE_INVALID, "This installation package could not be opened. Contact the application vendor to verify that this is a valid Windows Installer package."},
    {ERROR_FUNCTION_FAILED, "Function failed during execution."},
    {ERROR_SUCCESS_REBOOT_REQUIRED, "The requested operation is successful. Changes will not be effective until the system is rebooted."},
};

// One row of the table that hresultMessage tries first; a row here therefore takes precedence over
// the text of a wrapped Windows error.
struct HresultText {
    // Compared as a whole value, with severity and facility bits included, so success codes such
    // as S_FALSE can have a row too.
    HRESULT hr;
    const char* text;
};

// HRESULTs of other facilities; those wrapping a Windows error use the table above.
constexpr HresultText kHresultTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {AUDCLNT_E_NOT_INITIALIZED, "The audio client has not been successfully initialized."},
    {AUDCLNT_E_ALREADY_INITIALIZED, "The audio client has already been initialized."},
    {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "The endpoint does not support this kind of stream."},
    {AUDCLNT_E_DEVICE_INVALIDATED,
     "The audio endpoint device has been unplugged, or the audio hardware or associated hardware resources have been "
     "reconfigured, disabled, removed, or otherwise made unavailable for use."},
    {AUDCLNT_E_NOT_STOPPED, "The audio stream was not stopped at the time of the call."},
    {AUDCLNT_E_BUFFER_TOO_LARGE, "The requested buffer size is too large."},
    {AUDCLNT_E_UNSUPPORTED_FORMAT, "The requested audio format is not supported."},
    {AUDCLNT_E_INVALID_SIZE, "The number of frames released is larger than the number requested."},
    {AUDCLNT_E_SERVICE_NOT_RUNNING, "The Windows audio service is not running."},
    {AUDCLNT_E_EVENTHANDLE_NOT_SET,
     "The stream was initialized for event-driven buffering, but no event handle was set."},
    {AUDCLNT_E_BUFFER_ERROR, "The buffer could not be obtained."},
};

// The widest result is "0x" plus eight digits and the terminator, 11 bytes, so the buffer of 16
// cannot cut it short. Leading zeros are kept: 5 becomes "0x00000005".
std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Follows links, so a link to a folder counts as one. Any failure of stat gives false, not only a
// missing path: a folder behind a directory that may not be searched looks absent as well.
bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Gives a text for any number; the search is linear over a short table.
std::string errorMessage(std::uint32_t code) {
    for (const auto& entry : kErrorTexts)
        if (entry.code == code) return entry.text;
    // The unknown number is shown in decimal, as Windows error numbers are usually written,
    // whereas an unknown HRESULT below is shown in hex.
    return "Unknown error " + std::to_string(code) + ".";
}

std::string hresultMessage(HRESULT hr) {
    for (const auto& entry : kHresultTexts)
        if (entry.hr == hr) return entry.text;
    // The masks and the hex output need the raw 32 bits; a failing HRESULT has its top bit set and
    // would be negative as a signed number.
    const auto bits = static_cast<std::uint32_t>(hr);
    // The upper half 0x8007 means a failure of the Win32 facility, with the Windows error in the
    // lower 16 bits. For 0x80070005 the mask leaves 0x80070000, the test matches, and the text is
    // that of error 5, "Access is denied." A wrapped number without a table row comes back in
    // errorMessage's decimal form.
    if ((bits & 0xFFFF0000u) == 0x80070000u) return errorMessage(bits & 0xFFFFu);
    // Reached by other facilities without a row: 0x80041234 gives "Unknown error 0x80041234."
    return "Unknown error " + hex8(bits) + ".";
}

// Depends on its two arguments alone and reads no global errno, so the caller must save errno
// before making calls that may change it. Only 0 maps to ERROR_SUCCESS; a real failure cannot come
// out as success.
std::uint32_t windowsErrorFromErrno(int hostErrno, FileOperation operation) {
    switch (hostErrno) {
        case 0: return ERROR_SUCCESS;
        // For a process, "no such entry" means an unknown process id, which Windows reports as a
        // bad parameter, in line with ESRCH below. For other operations the path overload may
        // still refine the file answer.
        case ENOENT: return operation == FileOperation::Process ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        case ESRCH: return ERROR_INVALID_PARAMETER;
        // An element on the way to the target exists but is no folder, which Windows counts as a
        // path that cannot be found.
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        // Windows answers an attempt to open a folder as an ordinary file with "access denied", so
        // this joins the permission errors.
        case EISDIR: return ERROR_ACCESS_DENIED;
        // Windows has two numbers here: creating a file that must be new gives ERROR_FILE_EXISTS,
        // while other operations, such as creating a folder, give ERROR_ALREADY_EXISTS.
        case EEXIST: return operation == FileOperation::CreateNew ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
        // Linux defines EAGAIN with the same value, so it is covered here, and a case of its own
        // would not compile.
        case EWOULDBLOCK:
        case EBUSY:
        case ETXTBSY:
            // Opening or locking something busy is a sharing conflict, which callers may treat as
            // temporary. Any other operation on it, such as Delete, gets ERROR_ACCESS_DENIED.
            return operation == FileOperation::Lock || operation == FileOperation::Open ||
                           operation == FileOperation::CreateNew
                       ? ERROR_SHARING_VIOLATION
                       : ERROR_ACCESS_DENIED;
        // Covers just this errno. Where rmdir answers EEXIST for a filled folder, the result here
        // would be ERROR_ALREADY_EXISTS, which is why deleteEntryNow tests for both before it
        // comes here.
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOSPC:
        // A used-up quota is reported like a full disk, although the disk itself may have room
        // left.
        case EDQUOT: return ERROR_DISK_FULL;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        // The limit of this process and the limit of the whole system share one Windows number, so
        // the result does not tell which was hit.
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EBADF: return ERROR_INVALID_HANDLE;
        // Means too many links in a row, but open with O_NOFOLLOW also reports it when the last
        // element is a link.
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EIO: return ERROR_IO_DEVICE;
        case EPIPE: return ERROR_BROKEN_PIPE;
        // This is not WAIT_TIMEOUT, which has its own number and text in the table; a caller
        // comparing codes must tell them apart.
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
        // An errno without a case still yields a failure, only an unspecific one, so the original
        // number is lost at this point.
        default: return ERROR_GEN_FAILURE;
    }
}

// Refines the plain mapping for errors that concern a path. The folder is examined after the
// failure, so a change made in between can alter the answer.
std::uint32_t windowsErrorFromErrno(int hostErrno, FileOperation operation, const std::filesystem::path& path) {
    const std::uint32_t code = windowsErrorFromErrno(hostErrno, operation);
    // Only a missing file is open to doubt; other codes return without touching the disk, among
    // them ERROR_INVALID_PARAMETER for a missing process.
    if (code != ERROR_FILE_NOT_FOUND) return code;
    // Windows says "path not found" when a folder on the way is missing, "file not found" when
    // only the last element is.
    const auto parent = path.parent_path();
    // For "/a/b/c.txt" the folder "/a/b" decides: if it is missing the path is at fault, if it
    // exists only the file is. A bare "c.txt" has an empty parent, and the root is its own parent;
    // neither has a folder to examine, so both stay "file not found".
    if (!parent.empty() && parent != path && !isFolder(parent)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform
