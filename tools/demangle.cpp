/*
 * Takes apart Microsoft-mangled C++ names with LLVM's demangler and puts into words how two of
 * them differ. parse turns one name into a Name made of strings and flags, copied out of the
 * demangler's nodes. differences then compares two such Names field by field and gives a sentence
 * for each mismatch, leaving the wording of types to typeDifference. Types are compared as
 * rendered text, so both Names should come from parse, which spells equal types alike. The wanted
 * side is the mod's and the offered side the DLL's.
 */
#include "tools/demangle.h"

#include <llvm/Demangle/MicrosoftDemangle.h>
#include <llvm/Demangle/MicrosoftDemangleNodes.h>

#include <algorithm>

#include "pdb/name_bound.h"

namespace mirrel::demangle {

namespace {

namespace ms = llvm::ms_demangle;

// A null node is normal and gives empty text: a constructor or destructor, for instance, has no
// return type in its mangled name.
std::string text(const ms::Node* node) {
    return node == nullptr ? std::string() : node->toString(ms::OF_Default);
}

// There is no default label, so a compiler that warns about unhandled enumerators will point here
// when LLVM gains a convention. None falls out of the switch to the empty string.
std::string callingConvention(ms::CallingConv convention) {
    switch (convention) {
        case ms::CallingConv::Cdecl:
            return "__cdecl";
        case ms::CallingConv::Pascal:
            return "__pascal";
        case ms::CallingConv::Thiscall:
            return "__thiscall";
        case ms::CallingConv::Stdcall:
            return "__stdcall";
        case ms::CallingConv::Fastcall:
            return "__fastcall";
        case ms::CallingConv::Clrcall:
            return "__clrcall";
        case ms::CallingConv::Eabi:
            return "__eabi";
        case ms::CallingConv::Vectorcall:
            return "__vectorcall";
        case ms::CallingConv::Regcall:
            return "__regcall";
        case ms::CallingConv::Swift:
            return "__attribute__((__swiftcall__))";
        case ms::CallingConv::SwiftAsync:
            return "__attribute__((__swiftasynccall__))";
        case ms::CallingConv::None:
            break;
    }
    return "";
}

// Where two texts first differ, widened to the word there and the name that follows it, so
// that "struct A::B" against "class A::B" shows both whole.
std::pair<std::string, std::string> differingWords(const std::string& a, const std::string& b) {
    // For "std::vector<struct Foo>" against "std::vector<class Foo>" the texts part at index 12,
    // just after the '<'. That is already a word start, and phraseEnd takes the class key and the
    // name up to '>', giving "struct Foo" and "class Foo". If one text is the start of the other,
    // the index stops at the shorter one's length.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Steps back because the first difference can fall inside a word: Foo1 and Foo2 part only at
    // their last character.
    auto wordStart = [](const std::string& s, std::size_t i) {
        while (i > 0 && s[i - 1] != ' ' && s[i - 1] != '(' && s[i - 1] != '<' && s[i - 1] != ',')
            --i;
        return i;
    };
    auto phraseEnd = [](const std::string& s, std::size_t i) {
        // The word, then one more when it is a class-key or a qualifier.
        auto wordEnd = [&s](std::size_t j) {
            while (j < s.size() && std::string_view(" ,<>()*&").find(s[j]) == std::string::npos)
                ++j;
            return j;
        };
        std::size_t end = wordEnd(i);
        const std::string word = s.substr(i, end - i);
        if ((word == "struct" || word == "class" || word == "union" || word == "enum" ||
             word == "const" || word == "volatile") &&
            end < s.size() && s[end] == ' ') {
            end = wordEnd(end + 1);
        }
        return end;
    };
    const std::size_t startA = wordStart(a, at), startB = wordStart(b, at);
    return {a.substr(startA, phraseEnd(a, startA) - startA),
            b.substr(startB, phraseEnd(b, startB) - startB)};
}

// The word is passed with its trailing space, so "char const *" without "const " becomes "char *".
// It is removed only where a word begins, which leaves a longer identifier ending in the same
// letters whole. After an erase the search resumes at the same index, so a repeated word goes too.
std::string withoutWord(std::string text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
        const bool starts =
            at == 0 || std::string_view(" ,<(").find(text[at - 1]) != std::string::npos;
        if (starts) {
            text.erase(at, word.size());
        } else {
            at += word.size();
        }
    }
    return text;
}

// Spells both class keys the same way, so texts that differ only in struct against class compare
// equal. The replacement does not contain the searched text, so resuming at the same index cannot
// loop.
std::string classKeysAlike(std::string text) {
    for (std::size_t at = text.find("struct "); at != std::string::npos;
         at = text.find("struct ", at)) {
        text.replace(at, 7, "class ");
    }
    return text;
}

// One type against another: what kind of difference, in words. A class key is shown with
// its name, where the two differ; anything else as the two whole types.
std::string typeDifference(const std::string& where, const std::string& wanted,
                           const std::string& offered) {
    // Tested first because such a pair would otherwise be called a plain type difference. Callers
    // pass only texts that differ, so equality here means the class keys are the whole difference.
    if (classKeysAlike(wanted) == classKeysAlike(offered)) {
        const auto [inWanted, inOffered] = differingWords(wanted, offered);
        return where + ": class or struct: the mod has '" + inWanted + "', the DLL '" + inOffered +
               "'";
    }
    std::string kind = "type";
    // If dropping const from both sides makes them equal, const is the whole difference: "char
    // const *" against "char *". A pair that differs in both const and volatile passes neither
    // test and stays "type".
    if (withoutWord(wanted, "const ") == withoutWord(offered, "const ")) {
        kind = "const";
    } else if (withoutWord(wanted, "volatile ") == withoutWord(offered, "volatile ")) {
        kind = "volatile";
    }
    return where + ": " + kind + ": the mod has '" + wanted + "', the DLL '" + offered + "'";
}

}  // namespace

// Gives nothing for a name that is not Microsoft C++ mangling, such as a plain C export, for one
// the length or renderable checks turn down, and for one the demangler cannot read.
std::optional<Name> parse(std::string_view mangled) {
    // The empty test has to come first, since front() on an empty view is undefined. The bounds
    // are checked before the demangler sees the name.
    if (mangled.empty() || mangled.front() != '?' || tooLong(mangled) ||
        !pdb::renderable(mangled)) {
        return std::nullopt;
    }
    // The demangler owns the nodes it returns, and they go when it does at the end of this
    // function. Whatever is kept must therefore be copied into Name as text or flags, never as a
    // node pointer.
    ms::Demangler demangler;
    std::string_view rest = mangled;
    ms::SymbolNode* symbol = demangler.parse(rest);
    if (demangler.Error || symbol == nullptr) return std::nullopt;
    Name name;
    name.full = text(symbol);
    name.qualifiedName = text(symbol->Name);
    // The kind check is what makes the static_cast below valid; a node must not be cast before its
    // kind is known.
    if (symbol->kind() == ms::NodeKind::FunctionSymbol) {
        const auto* function = static_cast<const ms::FunctionSymbolNode*>(symbol);
        const ms::FunctionSignatureNode* signature = function->Signature;
        // Without a signature only the two names are filled in, and the result is not marked as a
        // function.
        if (signature == nullptr) return name;
        name.function = true;
        name.callingConvention = callingConvention(signature->CallConvention);
        name.constMember = (signature->Quals & ms::Q_Const) != 0;
        name.volatileMember = (signature->Quals & ms::Q_Volatile) != 0;
        // The function class is a set of bits, so access and kind are each picked out by masking.
        // A free function has none of these bits and leaves both texts empty.
        const auto functionClass = signature->FunctionClass;
        name.access = (functionClass & ms::FC_Public)      ? "public"
                      : (functionClass & ms::FC_Protected) ? "protected"
                      : (functionClass & ms::FC_Private)   ? "private"
                                                           : "";
        name.kind = (functionClass & ms::FC_Static)    ? "static"
                    : (functionClass & ms::FC_Virtual) ? "virtual"
                                                       : "";
        name.returnType = text(signature->ReturnType);
        // The demangler gives a null list for a function that takes void, so f(void) ends with no
        // parameters rather than one called void.
        if (signature->Params != nullptr) {
            for (std::size_t i = 0; i < signature->Params->Count; ++i) {
                name.parameters.push_back(text(signature->Params->Nodes[i]));
            }
        }
    } else if (symbol->kind() == ms::NodeKind::VariableSymbol) {
        const auto* variable = static_cast<const ms::VariableSymbolNode*>(symbol);
        name.variableType = text(variable->Type);
        // A static data member carries its access in the storage class. Other variables, such as
        // globals, leave access and kind empty.
        switch (variable->SC) {
            case ms::StorageClass::PrivateStatic:
                name.access = "private", name.kind = "static";
                break;
            case ms::StorageClass::ProtectedStatic:
                name.access = "protected", name.kind = "static";
                break;
            case ms::StorageClass::PublicStatic:
                name.access = "public", name.kind = "static";
                break;
            default:
                break;
        }
    }
    return name;
}

// An empty result means that none of the compared fields differ. The full and qualified names are
// not compared, so pairing names that belong together is up to the caller.
std::vector<std::string> differences(const Name& wanted, const Name& offered) {
    std::vector<std::string> out;
    if (wanted.function != offered.function) {
        out.push_back(std::string("kind: the mod wants a ") +
                      (wanted.function ? "function" : "variable") + ", the DLL has a " +
                      (offered.function ? "function" : "variable"));
        // Stops here because a function and a variable fill different fields, and comparing
        // further would only list consequences of this one difference.
        return out;
    }
    // Parameters are compared by position up to the shorter list. For (int, char) against (float,
    // int, char) this reports parameter 1 as int against float and parameter 2 as char against
    // int, and the count check then adds 2 against 3.
    const std::size_t shared = std::min(wanted.parameters.size(), offered.parameters.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (wanted.parameters[i] != offered.parameters[i]) {
            out.push_back(typeDifference("parameter " + std::to_string(i + 1), wanted.parameters[i],
                                         offered.parameters[i]));
        }
    }
    if (wanted.parameters.size() != offered.parameters.size()) {
        out.push_back("parameters: the mod passes " + std::to_string(wanted.parameters.size()) +
                      ", the DLL takes " + std::to_string(offered.parameters.size()));
    }
    if (wanted.constMember != offered.constMember) {
        out.push_back(std::string("const: the mod wants a ") +
                      (wanted.constMember ? "const" : "non-const") +
                      " member function, the DLL has a " +
                      (offered.constMember ? "const" : "non-const") + " one");
    }
    if (wanted.volatileMember != offered.volatileMember) {
        out.push_back("volatile: the member functions' volatile qualifiers differ");
    }
    if (wanted.callingConvention != offered.callingConvention) {
        out.push_back("calling convention: the mod has " + wanted.callingConvention + ", the DLL " +
                      offered.callingConvention);
    }
    // Two variables both have an empty return type, and two functions an empty variable type, so
    // each of these checks stays silent for the other kind.
    if (wanted.returnType != offered.returnType) {
        out.push_back(typeDifference("return type", wanted.returnType, offered.returnType));
    }
    if (wanted.variableType != offered.variableType) {
        out.push_back(typeDifference("type", wanted.variableType, offered.variableType));
    }
    // Empty access is spelled "none" in the message, and an empty kind below is worded too, so
    // that neither sentence has a gap.
    if (wanted.access != offered.access) {
        out.push_back("access: the mod has " + (wanted.access.empty() ? "none" : wanted.access) +
                      ", the DLL " + (offered.access.empty() ? "none" : offered.access));
    }
    if (wanted.kind != offered.kind) {
        out.push_back("kind: the mod has " +
                      (wanted.kind.empty() ? "a plain member" : wanted.kind) + ", the DLL " +
                      (offered.kind.empty() ? "a plain member" : offered.kind));
    }
    return out;
}

}  // namespace mirrel::demangle
