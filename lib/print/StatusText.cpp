/*
 * Turns a status code into a short English text by computing a row of one constant table. Success
 * and warnings use their code as the row directly, while errors first lose their error bit and are
 * then shifted past the warning rows. A code outside both ranges yields null, which the caller has
 * to handle. The returned text lives in the table, so it stays valid and is not to be freed.
 */
#include "lib/print/StatusText.h"

// Fixed-size rows rather than pointers: the table needs no relocation in the image.
constexpr CHAR8 StatusTextTable[STATUS_TEXT_COUNT][STATUS_TEXT_SIZE] = {
    "Success",                   //  0
    "Warning Unknown Glyph",     //  1
    "Warning Delete Failure",    //  2
    "Warning Write Failure",     //  3
    "Warning Buffer Too Small",  //  4
    "Warning Stale Data",        //  5
    "Load Error",                //  6: error 1
    "Invalid Parameter",         //  7
    "Unsupported",               //  8
    "Bad Buffer Size",           //  9
    "Buffer Too Small",          // 10
    "Not Ready",                 // 11
    "Device Error",              // 12
    "Write Protected",           // 13
    "Out of Resources",          // 14
    "Volume Corrupt",            // 15
    "Volume Full",               // 16
    "No Media",                  // 17
    "Media changed",             // 18
    "Not Found",                 // 19
    "Access Denied",             // 20
    "No Response",               // 21
    "No mapping",                // 22
    "Time out",                  // 23
    "Not started",               // 24
    "Already started",           // 25
    "Aborted",                   // 26
    "ICMP Error",                // 27
    "TFTP Error",                // 28
    "Protocol Error",            // 29
    "Incompatible Version",      // 30
    "Security Violation",        // 31
    "CRC Error",                 // 32
    "End of Media",              // 33: error 28
    "Reserved (29)",             // 34
    "Reserved (30)",             // 35
    "End of File",               // 36: error 31
    "Invalid Language",          // 37
    "Compromised Data",          // 38: error 33
};

namespace {
constexpr UINTN kWarningLast = 5;
// The last error code follows from the layout: 39 rows less success and 5 warnings leave 33
// errors. The assertion stops the build if the row count or the warning count changes alone.
constexpr UINTN kErrorLast = STATUS_TEXT_COUNT - 1 - kWarningLast;
static_assert(kErrorLast == 33);
}  // namespace

const CHAR8 *StatusText(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    const UINTN code = Status & ~EFI_ERROR_BIT;
    // Error code 0 would land on row 5, a warning's text, and code 34 on row 39, past the end.
    if (code == 0 || code > kErrorLast) return nullptr;
    // Error 5 reads row 10, "Buffer Too Small", whereas warning 5 reads row 5.
    return StatusTextTable[kWarningLast + code];
  }
  if (Status > kWarningLast) return nullptr;
  return StatusTextTable[Status];
}
