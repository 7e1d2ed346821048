// A builder of forms packages in the form the HII helpers register: a 32-bit little-endian
// total length (its own 4 bytes included), then one forms package of IFR opcodes.
//
//   constexpr void MyForms(HII_IFR_WRITER &Ifr) {
//     Ifr.FormSet(kFormSetGuid, 2, 3, EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
//     Ifr.Varstore(kFormSetGuid, 1, sizeof(MY_NVDATA), "MY_NVDATA");
//     Ifr.Form(1, 4);
//     Ifr.Checkbox({.Header = {6, 7}, .QuestionId = 256, .VarStoreId = 1, .VarStoreInfo = 0}, 0);
//     Ifr.End();  // form
//     Ifr.End();  // form set
//   }
//   inline constexpr auto kForms = HiiFormPackageBuild<MyForms>();
//   HiiPackagesRegister(&guid, handle, kForms.Bytes, nullptr);
//
// Opcodes are written in call order; the calls that open a scope say so, and End closes the
// innermost. At compile time, an opcode too long for its 7-bit length, an End with no scope
// open or a scope left open does not compile. The writer also runs at run time over a
// caller's buffer (tests build small forms with it and then break them on purpose): there a
// mistake or a full buffer sets Failed() and writes nothing more.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/HiiIfr.h>
#include <uefi/protocol/HiiPackage.h>

#include "lib/hii/HiiStringPackage.h"

class HII_IFR_WRITER {
 public:
  // A writer over Capacity bytes at Bytes; a null Bytes only counts.
  constexpr HII_IFR_WRITER(UINT8 *Bytes, UINTN Capacity) : Bytes_(Bytes), Capacity_(Capacity) {}

  // ---- Form set, stores and forms
  // Opens a scope. One class GUID follows the record.
  constexpr void FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help, const EFI_GUID &ClassGuid) {
    Header(EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID), true);
    PutGuid(Guid);
    Put16(Title);
    Put16(Help);
    Put8(1);  // one class GUID
    PutGuid(ClassGuid);
  }
  // A vendor record carrying one extended opcode and a 16-bit value (the shape of the class
  // and subclass extensions).
  constexpr void GuidExtension(const EFI_GUID &Guid, UINT8 ExtendOpCode, UINT16 Value) {
    Header(EFI_IFR_GUID_OP, sizeof(EFI_IFR_GUID) + 3, false);
    PutGuid(Guid);
    Put8(ExtendOpCode);
    Put16(Value);
  }
  constexpr void DefaultStore(EFI_STRING_ID Name, EFI_DEFAULT_ID Id) {
    Header(EFI_IFR_DEFAULTSTORE_OP, sizeof(EFI_IFR_DEFAULTSTORE), false);
    Put16(Name);
    Put16(Id);
  }
  template <UINTN N>
  constexpr void Varstore(const EFI_GUID &Guid, EFI_VARSTORE_ID Id, UINT16 Size, const CHAR8 (&Name)[N]) {
    if (Name[N - 1] != '\0') Failed_ = true;
    Header(EFI_IFR_VARSTORE_OP, sizeof(EFI_IFR_VARSTORE) + N, false);
    PutGuid(Guid);
    Put16(Id);
    Put16(Size);
    for (UINTN i = 0; i < N; ++i) Put8(UINT8(Name[i]));
  }
  // Opens a scope.
  constexpr void Form(EFI_FORM_ID Id, EFI_STRING_ID Title) {
    Header(EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM), true);
    Put16(Id);
    Put16(Title);
  }

  // ---- Statements and questions
  constexpr void Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags) {
    Header(EFI_IFR_SUBTITLE_OP, sizeof(EFI_IFR_SUBTITLE), false);
    Put16(Prompt);
    Put16(Help);
    Put8(Flags);
  }
  constexpr void Checkbox(const EFI_IFR_QUESTION_HEADER &Question, UINT8 Flags) {
    Header(EFI_IFR_CHECKBOX_OP, sizeof(EFI_IFR_CHECKBOX), false);
    PutQuestion(Question);
    Put8(Flags);
  }
  constexpr void String(const EFI_IFR_QUESTION_HEADER &Question, UINT8 MinSize, UINT8 MaxSize, UINT8 Flags) {
    Header(EFI_IFR_STRING_OP, sizeof(EFI_IFR_STRING), false);
    PutQuestion(Question);
    Put8(MinSize);
    Put8(MaxSize);
    Put8(Flags);
  }
  constexpr void Action(const EFI_IFR_QUESTION_HEADER &Question, EFI_STRING_ID QuestionConfig) {
    Header(EFI_IFR_ACTION_OP, sizeof(EFI_IFR_ACTION), false);
    PutQuestion(Question);
    Put16(QuestionConfig);
  }

  // ---- Conditions and expressions (postfix)
  // Opens a scope: its first opcodes are the condition, the statements it hides follow.
  constexpr void SuppressIf() { Header(EFI_IFR_SUPPRESS_IF_OP, sizeof(EFI_IFR_END), true); }
  constexpr void EqIdVal(EFI_QUESTION_ID QuestionId, UINT16 Value, bool OpensScope = false) {
    Header(EFI_IFR_EQ_ID_VAL_OP, sizeof(EFI_IFR_EQ_ID_VAL), OpensScope);
    Put16(QuestionId);
    Put16(Value);
  }
  constexpr void Or() { Header(EFI_IFR_OR_OP, sizeof(EFI_IFR_END), false); }
  constexpr void And() { Header(EFI_IFR_AND_OP, sizeof(EFI_IFR_END), false); }
  constexpr void Not() { Header(EFI_IFR_NOT_OP, sizeof(EFI_IFR_END), false); }
  constexpr void End() {
    if (Depth_ == 0) Failed_ = true;
    else --Depth_;
    Header(EFI_IFR_END_OP, sizeof(EFI_IFR_END), false);
  }

  // ---- Raw writing, for records the calls above do not cover
  // An opcode header: Length counts the whole record, header included.
  constexpr void Header(UINT8 OpCode, UINTN Length, bool OpensScope) {
    if (Length > EFI_IFR_LENGTH_MASK) Failed_ = true;
    Put8(OpCode);
    Put8(UINT8((Length & EFI_IFR_LENGTH_MASK) | (OpensScope ? EFI_IFR_SCOPE_BIT : 0)));
    if (OpensScope) ++Depth_;
  }
  constexpr void Put8(UINT8 Value) {
    if (At_ >= Capacity_ && Bytes_ != nullptr) Failed_ = true;
    if (Failed_) return;
    if (Bytes_ != nullptr) Bytes_[At_] = Value;
    ++At_;
  }
  constexpr void Put16(UINT16 Value) {
    Put8(UINT8(Value));
    Put8(UINT8(Value >> 8));
  }
  constexpr void Put32(UINT32 Value) {
    Put16(UINT16(Value));
    Put16(UINT16(Value >> 16));
  }
  constexpr void PutGuid(const EFI_GUID &Guid) {
    Put32(Guid.Data1);
    Put16(Guid.Data2);
    Put16(Guid.Data3);
    for (UINT8 byte : Guid.Data4) Put8(byte);
  }

  // Writes the two length words in front of the opcodes. Call once, after the last opcode.
  constexpr void Finish() {
    if (Depth_ != 0) Failed_ = true;
    if (Failed_ || Bytes_ == nullptr) return;
    PutAt(0, UINT32(At_));
    PutAt(4, UINT32(At_ - sizeof(UINT32)) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  }
  // Bytes written so far, the two length words included.
  constexpr UINTN Size() const { return At_; }
  constexpr UINTN Depth() const { return Depth_; }
  constexpr bool Failed() const { return Failed_; }

 private:
  constexpr void PutQuestion(const EFI_IFR_QUESTION_HEADER &Question) {
    Put16(Question.Header.Prompt);
    Put16(Question.Header.Help);
    Put16(Question.QuestionId);
    Put16(Question.VarStoreId);
    Put16(Question.VarStoreInfo);
    Put8(Question.Flags);
  }
  constexpr void PutAt(UINTN At, UINT32 Value) {
    for (UINTN i = 0; i < 4; ++i) Bytes_[At + i] = UINT8(Value >> (8 * i));
  }

  UINT8 *Bytes_;
  UINTN Capacity_;
  // The array's length word and the package header come first.
  UINTN At_ = 2 * sizeof(UINT32);
  UINTN Depth_ = 0;
  bool Failed_ = false;
};

namespace hii_form_package {
// Deliberately not constexpr: reaching it at compile time makes the build fail.
void InvalidForm();
}  // namespace hii_form_package

template <void (*Build)(HII_IFR_WRITER &)>
consteval auto HiiFormPackageBuild() {
  constexpr UINTN kSize = [] {
    HII_IFR_WRITER Count(nullptr, 0);
    Build(Count);
    return Count.Size();
  }();
  static_assert(kSize - sizeof(UINT32) <= EFI_HII_PACKAGE_LENGTH_MAX, "a package length has 24 bits");
  HII_PACKAGE_ARRAY<kSize> Array{};
  HII_IFR_WRITER Out(Array.Bytes, kSize);
  Build(Out);
  Out.Finish();
  if (Out.Failed()) hii_form_package::InvalidForm();
  return Array;
}
