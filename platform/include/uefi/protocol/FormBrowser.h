// The form browser 2 protocol: shows forms, and lets a driver read and change the browser's
// uncommitted copy of a variable store while a form is open.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiConfigAccess.h>
#include <uefi/protocol/HiiIfr.h>
#include <uefi/protocol/HiiPackage.h>

inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// The results text carries no header: "OFFSET=..&WIDTH=..&VALUE=.." blocks only.
// *ResultsDataSize is in bytes, the terminator included. RetrieveData TRUE reads the
// browser's copy into ResultsData (EFI_BUFFER_TOO_SMALL with the size needed when it does not
// fit); FALSE applies ResultsData to it. A null VariableGuid and VariableName name the form
// set's default store.
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                  EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                  const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
