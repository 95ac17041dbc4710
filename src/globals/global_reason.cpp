/*
 * Turns a GlobalReason into one line of text. The kind picks the sentence and with it the fields
 * that are read, so whoever sets a kind must also fill the fields its sentence uses. kNone, the
 * state after success, gives an empty string.
 */
#include "global_reason.h"

#include <cstring>

namespace movra {
namespace {

std::string Quoted(const std::string& str)
{
    return "'" + str + "'";
}

std::string Bytes(uint64_t ull)
{
    return std::to_string(ull) + (ull == 1 ? " byte" : " bytes");
}

}  // namespace

std::string FormatGlobalReason(const GlobalReason& why)
{
    const std::string strVar = why.strName + " (" + why.strType + ")";
    switch (why.eKind) {
    case GlobalReason::kNone:
        break;
    case GlobalReason::kNoBtf:
        return "the object has no BTF, so its globals cannot be found by name";
    case GlobalReason::kUnknown:
        // An empty list has wording of its own, so that the line does not end in a bare "it has:
        // ".
        return "no global variable " + Quoted(why.strName) + " in .rodata, .data or .bss; " +
               (why.strDetail.empty() ? std::string("the object has none")
                                      : "it has: " + why.strDetail);
    case GlobalReason::kNotNumber:
        return Quoted(why.strValue) + " is not a number for " + strVar +
               ": decimal or 0x hex digits, with '-' for a signed type";
    case GlobalReason::kOutOfRange:
        return why.strValue + " is out of range for " + strVar + ": " + why.strDetail;
    case GlobalReason::kNotBool:
        return Quoted(why.strValue) + " for " + strVar + ": expected true or false";
    case GlobalReason::kNoEnumerator:
        return Quoted(why.strValue) + " is not an enumerator of " + strVar +
               " nor a number in its range; " +
               (why.strDetail.empty() ? std::string("it has none") : "it has: " + why.strDetail);
    case GlobalReason::kTooLong:
        // One byte belongs to the NUL: 20 bytes given for a char[16] are answered with "at most 15
        // and the NUL". ullSize must be at least 1, or the subtraction wraps.
        return "the string " + Quoted(why.strValue) + " is " + Bytes(why.ullGiven) +
               ", too long for " + strVar + ": at most " + std::to_string(why.ullSize - 1) +
               " and the NUL";
    case GlobalReason::kNeedsHex:
        return strVar + " is set as hex:… of exactly " + Bytes(why.ullSize) + ", not " +
               Quoted(why.strValue);
    case GlobalReason::kBadHex:
        return Quoted(why.strValue) + " for " + strVar + ": hex: takes pairs of hex digits";
    case GlobalReason::kHexSize:
        return strVar + " is " + Bytes(why.ullSize) + "; " + Quoted(why.strValue) + " gives " +
               Bytes(why.ullGiven);
    case GlobalReason::kNoSection:
        return "the section " + why.strDetail + " of " + why.strName + " has no map in the object";
    case GlobalReason::kRefused:
        // nErr is a positive errno value, as strerror() expects; 0 leaves the cause out.
        return "libbpf would not take the new contents of " + why.strDetail + " for " +
               why.strName +
               (why.nErr != 0 ? std::string(": ") + std::strerror(why.nErr) : std::string());
    }
    return std::string();
}

}  // namespace movra
