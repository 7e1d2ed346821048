// EFI_HII_CONFIG_ACCESS_PROTOCOL of the setup form: the browser's snapshot of the record,
// the record it submits, and the checks and the save at each change.
#include "net/ip4/config/Ip4Config2FormAccess.h"

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "net/ip4/config/Ip4Config2Form.h"

namespace {

// The protocol table handed to the browser is the record's own FormAccess member, so the record is
// found from This by the member's offset. The assertion depends on Ip4CfgFormInstall having set
// FormSignature before the table is installed.
IP4_CONFIG2_DATA *ConfigOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  IP4_CONFIG2_DATA *config = RECORD_FROM(This, IP4_CONFIG2_DATA, FormAccess, IP4_CONFIG2_SIGNATURE);
  DEBUG_ASSERT(config->FormSignature == IP4_FORM_SIGNATURE);
  return config;
}

bool NamesOurStore(const CHAR16 *ConfigString) {
  return HiiConfigHeaderMatches(ConfigString, &Ip4SetupFormSetGuid, IP4_CFG_NVDATA_NAME);
}

}  // namespace

// Progress starts at the head of Request, so an early failure reports that nothing was consumed.
// The record is a temporary snapshot filled from the live configuration on each call, and it is
// freed whether or not the conversion succeeds.
EFI_STATUS EFIAPI Ip4CfgExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  // A null Request names no store to compare, so it skips the check and reaches the conversion as
  // null.
  if (Request != nullptr && !NamesOurStore(Request)) return EFI_NOT_FOUND;
  IP4_CONFIG2_DATA *config = ConfigOf(This);
  auto *nv = PoolNewZero<IP4_CONFIG2_IFR_NVDATA>();
  if (nv == nullptr) return EFI_OUT_OF_RESOURCES;
  Ip4CfgFillNvFromConfig(config, nv);
  const EFI_STATUS status = Ip4CfgNvBlockToConfig(Request, config->FormChildHandle, nv, Progress, Results);
  PoolFree(nv);
  return status;
}

EFI_STATUS EFIAPI Ip4CfgRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                    const CHAR16 **Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!NamesOurStore(Configuration)) return EFI_NOT_FOUND;
  auto *nv = PoolNewZero<IP4_CONFIG2_IFR_NVDATA>();
  if (nv == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = Ip4CfgNvConfigToBlock(Configuration, nv, Progress);
  // Applied only after the whole string has converted, so a string that fails there changes no
  // setting.
  if (!EFI_ERROR(status)) status = Ip4CfgApplyNvToConfig(nv, ConfigOf(This));
  PoolFree(nv);
  return status;
}

// Type and Value are not read: the checks work on the browser's whole record, which holds edits
// not yet in the configuration. Saving applies that record, while a change to another question is
// only checked.
EFI_STATUS EFIAPI Ip4CfgFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  auto *nv = PoolNewZero<IP4_CONFIG2_IFR_NVDATA>();
  if (nv == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_SUCCESS;
  if (!HiiBrowserDataFetch(&Ip4SetupFormSetGuid, IP4_CFG_NVDATA_NAME, sizeof(*nv), reinterpret_cast<UINT8 *>(nv))) {
    status = EFI_NOT_FOUND;
  } else if (QuestionId == IP4_CFG_QUESTION_SAVE) {
    status = Ip4CfgApplyNvToConfig(nv, ConfigOf(This));
    if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  } else {
    // Stays null when there is no text to show; the pop-up does not replace the status, which
    // still goes back to the browser.
    const CHAR16 *refusal = nullptr;
    status = Ip4CfgCheckQuestion(nv, QuestionId, &refusal);
    if (refusal != nullptr) Ip4CfgShowRefusal(refusal);
  }
  PoolFree(nv);
  return status;
}
