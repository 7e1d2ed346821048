// The HII configuration access protocol: a driver's side of its forms, through which the
// browser reads and writes the driver's variable stores and reports question changes.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiIfr.h>
#include <uefi/protocol/HiiPackage.h>

// Declares the contract between the form browser and a driver that owns form storage. The driver
// fills a table of three function pointers and the browser calls them. Extract and route move
// whole stores as configuration strings, while the callback handles one question or form event at
// a time. The callback answers in two ways, through its status and through an action request,
// whose values are listed here too.
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
    0x330d4706, 0xf2a0, 0x4e4f, {0xa3, 0x69, 0xb6, 0x6f, 0xa8, 0xd5, 0x43, 0x85}};

using EFI_BROWSER_ACTION = UINTN;
// Actions are plain numbers, not bits, so compare them for equality: 3 is FORM_OPEN, not CHANGED
// together with RETRIEVE. CHANGING comes before the browser takes a new value, and an error from
// the callback refuses it; CHANGED comes after.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;
// The low digits follow the default store identifiers of HiiIfr.h: store 0x0000 gives 0x1000, and
// store 0x0001 gives 0x1001.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_SAFE = 0x1002;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_PLATFORM = 0x2000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_HARDWARE = 0x3000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_FIRMWARE = 0x4000;

// What a callback asks the browser to do next.
using EFI_BROWSER_ACTION_REQUEST = UINTN;
// One request per callback, again not a bit mask: 3 means EXIT, not RESET with SUBMIT.
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD = 7;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RECONNECT = 8;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY = 9;

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

// Strings as for the routing protocol: Results is pool memory the caller frees, Progress
// points into the input string.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          const CHAR16 *Request, const CHAR16 **Progress,
                                                          EFI_STRING *Results);
// Configuration carries VALUE fields in number order, so OFFSET=0&WIDTH=2&VALUE=1234 puts 0x34 at
// byte 0 and 0x12 at byte 1. No string comes back, so the caller has nothing to free.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        const CHAR16 *Configuration, const CHAR16 **Progress);
// Type picks the member of Value to read: with EFI_IFR_TYPE_NUM_SIZE_16 it is u16, and the bytes
// beyond it carry no meaning.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Callers reach the functions by position, at offsets 0, 8 and 16, so the member order is part of
// the binary interface.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
// Three 8-byte pointers. Swapping two members would still pass this check.
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);
