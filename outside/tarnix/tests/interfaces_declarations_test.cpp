// What a compiler cannot check in the SDK headers: that each header's id list holds exactly the
// interfaces it declares, that the combined list holds every header's list, that dispids are
// unique and match the members of each dual interface, and that enumerations repeat no value.
// The headers are read as text from the source tree, so a new header is covered by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace {

// One interface as ParseHeader read it from the text. Methods and dispids hold only what the
// interface itself declares; what it inherits is gathered later by CollectMethods and
// CollectDispids.
struct Interface {
    std::string name; // qualified
    std::string base; // as written
    std::string header;
    std::vector<std::string> methods;
    bool hasDispids = false;
    // Set for a "using Dispid = ..." line. The aliased type is not recorded, so dispids stays
    // empty and the member comparison has to leave such an interface out.
    bool dispidAlias = false;
    std::string dispidBase; // "X" of "struct Dispid : X::Dispid"
    std::vector<std::pair<std::string, long long>> dispids;
};

struct Enumeration {
    std::string name;
    std::string header;
    std::vector<std::pair<std::string, long long>> values;
};

struct Header {
    std::string file;
    std::vector<std::string> declared; // qualified interface names
    std::vector<std::string> listed; // names in the header's id list
};

struct Parsed {
    std::vector<Header> headers;
    std::map<std::string, Interface> interfaces;
    std::vector<Enumeration> enums;
    // Faults met while parsing are kept as text, because parsing runs once inside whichever test
    // asks first; HeadersReadWithoutProblems turns each into a failure.
    std::vector<std::string> problems;
};

// Reads one integer literal, or nothing if the text holds more than that. Base 0 accepts decimal,
// octal and hexadecimal, so " 0x10 " gives 16.
std::optional<long long> Number(std::string text)
{
    text = std::regex_replace(text, std::regex("^\\s+|\\s+$"), "");
    if (text == "DISPID_VALUE")
        return 0;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used, 0);
        // stoll stops at the first character it can't use: "1 << 3" converts to 1 with one
        // character used of six, so it is refused instead of passing as 1. Text without digits or
        // out of range throws and ends in nullopt as well.
        if (used == text.size())
            return v;
    } catch (...) {
    }
    return std::nullopt;
}

// Joins the open namespaces, outermost first: {"A", "B"} and "IC" give "A::B::IC". Outside a
// namespace the name stays as it is.
std::string Qualify(const std::vector<std::string>& ns, const std::string& name)
{
    std::string q;
    for (const std::string& n : ns)
        q += n + "::";
    return q + name;
}

// Reads a header line by line as a small state machine: inside an id list, an enum, an interface,
// or at namespace level. The patterns rely on the headers' layout: top-level blocks open and close
// in the first column, and nested ones are indented.
void ParseHeader(const std::filesystem::path& path, Parsed& out)
{
    static const std::regex nsOpen(R"(^namespace (\w+) \{)");
    static const std::regex nsClose(R"(^\} // namespace)");
    static const std::regex ifaceOpen(R"(^struct (\w+) : ([\w:]+) \{$)");
    static const std::regex dispidOpen(R"(^\s+struct Dispid( : ([\w:]+)::Dispid)? \{$)");
    static const std::regex dispidAlias(R"(^\s+using Dispid = )");
    static const std::regex dispidEntry(R"(static constexpr DISPID (\w+) = ([^;]+);)");
    static const std::regex method(R"(virtual HRESULT (\w+)\()");
    static const std::regex enumOpen(R"(^enum (\w+) : LONG \{$)");
    static const std::regex enumEntry(R"(^\s+(\w+) = ([^,]+),)");
    static const std::regex listOpen(R"(^#define TNX_\w+_INTERFACES\(X\))");
    static const std::regex listEntry(R"(\bX\(([\w:]+),)");
    static const std::regex blockClose(R"(^\};)");
    static const std::regex nestedClose(R"(^\s+\};)");

    std::ifstream in(path);
    Header header;
    header.file = path.filename().string();
    std::vector<std::string> ns;
    Interface* iface = nullptr;
    Enumeration* enumeration = nullptr;
    bool inDispids = false;
    bool inList = false;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        // The line that opens the list falls into the same branch, so entries on the #define line
        // count too. Its own "(X)" is no entry, since listEntry wants an opening parenthesis right
        // after the X.
        if (inList || std::regex_search(line, m, listOpen)) {
            for (auto it = std::sregex_iterator(line.begin(), line.end(), listEntry); it != std::sregex_iterator();
                 ++it)
                header.listed.push_back((*it)[1]);
            // The list goes on as long as lines end in a continuation backslash; the first line
            // without one is still read and closes it.
            inList = !line.empty() && line.back() == '\\';
            continue;
        }
        if (enumeration) {
            if (std::regex_search(line, blockClose))
                enumeration = nullptr;
            else if (std::regex_search(line, m, enumEntry)) {
                const auto v = Number(m[2]);
                if (!v)
                    out.problems.push_back(header.file + ": enumerator " + std::string(m[1]) + " has no plain value");
                // The name is kept with value 0 even when the value can't be read; the recorded
                // problem already fails a test.
                enumeration->values.push_back({m[1], v.value_or(0)});
            }
            continue;
        }
        if (iface) {
            // Dispid entries are looked for only inside the nested struct. Its closing line is
            // indented, so it doesn't match blockClose and ends the dispids without ending the
            // interface.
            if (inDispids) {
                if (std::regex_search(line, nestedClose))
                    inDispids = false;
                else if (std::regex_search(line, m, dispidEntry)) {
                    const auto v = Number(m[2]);
                    if (!v)
                        out.problems.push_back(iface->name + ": dispid " + std::string(m[1]) + " is no number");
                    // Keeping the name of an unreadable dispid prevents a second, misleading
                    // report that the member has no dispid.
                    iface->dispids.push_back({m[1], v.value_or(0)});
                }
            } else if (std::regex_search(line, blockClose)) {
                iface = nullptr;
            } else if (std::regex_search(line, m, dispidOpen)) {
                iface->hasDispids = true;
                // The group is empty when the struct has no base, and CollectDispids takes an
                // empty dispidBase as none.
                iface->dispidBase = m[2];
                inDispids = true;
            } else if (std::regex_search(line, dispidAlias)) {
                iface->hasDispids = true;
                iface->dispidAlias = true;
            } else if (std::regex_search(line, m, method)) {
                iface->methods.push_back(m[1]);
            }
            continue;
        }
        if (std::regex_search(line, m, nsOpen)) {
            ns.push_back(m[1]);
        } else if (std::regex_search(line, nsClose)) {
            // A closing line can match although its opening line did not, as with an unnamed
            // namespace, and pop_back on an empty vector is undefined.
            if (!ns.empty())
                ns.pop_back();
        } else if (std::regex_search(line, m, ifaceOpen)) {
            const std::string name = Qualify(ns, m[1]);
            header.declared.push_back(name);
            // References to map elements stay valid when other entries are added, so iface can
            // point here until the closing line. A name met again continues the same entry, while
            // header.declared records it a second time.
            Interface& i = out.interfaces[name];
            i.name = name;
            i.base = m[2];
            i.header = header.file;
            iface = &i;
        } else if (std::regex_search(line, m, enumOpen)) {
            out.enums.push_back({Qualify(ns, m[1]), header.file, {}});
            // This pointer into a vector holds only because no other enum is appended before the
            // closing line resets it.
            enumeration = &out.enums.back();
        }
    }
    out.headers.push_back(std::move(header));
}

// Parses the header directory on the first call and keeps the result for all tests. It is const
// from then on, so the pointers Resolve returns stay valid for the whole run.
const Parsed& Headers()
{
    static const Parsed parsed = [] {
        Parsed p;
        for (const auto& entry : std::filesystem::directory_iterator(TARNIX_HEADER_DIR))
            if (entry.path().extension() == ".h")
                ParseHeader(entry.path(), p);
        return p;
    }();
    return parsed;
}

// The interface a base name refers to, looked up from the namespace of the deriving interface.
const Interface* Resolve(const Interface& from, const std::string& base)
{
    // The name is tried as written first, then within the deriving interface's own namespace: from
    // "A::B::IC", base "ID" is sought as "ID" and "A::B::ID". Enclosing namespaces such as "A" are
    // not tried.
    const auto& all = Headers().interfaces;
    if (auto it = all.find(base); it != all.end())
        return &it->second;
    const auto sep = from.name.rfind("::");
    if (sep != std::string::npos)
        if (auto it = all.find(from.name.substr(0, sep + 2) + base); it != all.end())
            return &it->second;
    return nullptr;
}

// "IDispatch" or "IUnknown": what the interface finally derives from; empty when unresolved.
std::string Root(const Interface& i, int depth = 0)
{
    if (i.base == "IDispatch" || i.base == "IUnknown")
        return i.base;
    const Interface* base = Resolve(i, i.base);
    // The depth limit ends the recursion if bases lead back to each other; the empty result then
    // fails the derivation test.
    return base && depth < 16 ? Root(*base, depth + 1) : std::string();
}

// Dispids of the interface with those of its base interfaces and of a Dispid base.
void CollectDispids(const Interface& i, std::vector<std::pair<std::string, long long>>& out, int depth = 0)
{
    if (depth > 16)
        return;
    out.insert(out.end(), i.dispids.begin(), i.dispids.end());
    // The vtable base and the Dispid base are often one interface. The set visits it once;
    // otherwise its dispids would be collected twice and reported as duplicates.
    std::set<const Interface*> bases;
    if (const Interface* b = Resolve(i, i.base))
        bases.insert(b);
    if (!i.dispidBase.empty())
        if (const Interface* b = Resolve(i, i.dispidBase))
            bases.insert(b);
    for (const Interface* b : bases)
        CollectDispids(*b, out, depth + 1);
}

// Collects the interface's own methods, then those of its bases. The walk ends at a base that
// Resolve doesn't find among the parsed headers.
void CollectMethods(const Interface& i, std::vector<std::string>& out, int depth = 0)
{
    if (depth > 16)
        return;
    out.insert(out.end(), i.methods.begin(), i.methods.end());
    if (const Interface* b = Resolve(i, i.base))
        CollectMethods(*b, out, depth + 1);
}

// Getter and setter of a property share one dispid, so get_Width and put_Width both become
// "Width". Other names, putref_ ones included, come back unchanged.
std::string PropertyOf(const std::string& method)
{
    if (method.rfind("get_", 0) == 0 || method.rfind("put_", 0) == 0)
        return method.substr(4);
    return method;
}

// Matches the whole name, so "Reserved1" is a reserved slot while "Reserved" and "Reserved1a" are
// ordinary members that need a dispid.
bool IsReservedSlot(const std::string& method)
{
    return std::regex_match(method, std::regex("Reserved\\d+"));
}

TEST(TarnixDeclarations, HeadersReadWithoutProblems)
{
    for (const std::string& p : Headers().problems)
        ADD_FAILURE() << p;
    // Without headers the loops of the other tests would run over nothing and pass.
    EXPECT_FALSE(Headers().headers.empty());
}

TEST(TarnixDeclarations, EachHeaderListsExactlyTheInterfacesItDeclares)
{
    for (const Header& h : Headers().headers) {
        // Multisets keep repeats, so a name listed twice is counted as 2 and fails the comparison
        // with 1.
        std::multiset<std::string> declared(h.declared.begin(), h.declared.end());
        std::multiset<std::string> listed(h.listed.begin(), h.listed.end());
        for (const std::string& name : declared)
            EXPECT_EQ(listed.count(name), 1u)
                << h.file << ": " << name << " is declared, listed " << listed.count(name) << " times";
        for (const std::string& name : listed)
            EXPECT_TRUE(declared.count(name)) << h.file << ": " << name << " is listed but not declared here";
    }
}

TEST(TarnixDeclarations, TheCombinedListHoldsEveryHeadersList)
{
    std::multiset<std::string> combined;
// Stringizing gives the name as text, comparable with the names the parser read from the headers.
#define TNX_ADD_NAME(Type, text) combined.insert(#Type);
    TNX_ALL_INTERFACES(TNX_ADD_NAME)
#undef TNX_ADD_NAME
    std::multiset<std::string> perHeader;
    for (const Header& h : Headers().headers)
        perHeader.insert(h.listed.begin(), h.listed.end());
    EXPECT_EQ(combined, perHeader);
}

TEST(TarnixDeclarations, EveryInterfaceDerivesFromIUnknownOrIDispatch)
{
    for (const auto& [name, i] : Headers().interfaces)
        EXPECT_FALSE(Root(i).empty()) << name << " derives from " << i.base << ", which is no SDK interface";
}

TEST(TarnixDeclarations, DispidsAreUniqueWithinAnInterface)
{
    for (const auto& [name, i] : Headers().interfaces) {
        std::vector<std::pair<std::string, long long>> all;
        // Inherited dispids are included, so a derived interface that reuses a number or name of
        // its base fails too.
        CollectDispids(i, all);
        std::map<long long, std::string> byValue;
        std::set<std::string> names;
        for (const auto& [dispidName, value] : all) {
            EXPECT_TRUE(names.insert(dispidName).second) << name << ": dispid name " << dispidName << " twice";
            // emplace leaves an existing entry alone: if two names carry 3, the second insert
            // fails and it->second still holds the first, so the message names both.
            const auto [it, inserted] = byValue.emplace(value, dispidName);
            EXPECT_TRUE(inserted) << name << ": " << dispidName << " and " << it->second << " share dispid " << value;
        }
    }
}

TEST(TarnixDeclarations, DualInterfacesHaveOneDispidPerMember)
{
    for (const auto& [name, i] : Headers().interfaces) {
        const std::string root = Root(i);
        // The first letter after the last "::" decides: "A::_IEvents" is an event interface,
        // "A::IThing" is not.
        const bool eventInterface = i.name.substr(i.name.rfind("::") + 2).front() == '_';
        if (root == "IUnknown") {
            EXPECT_FALSE(i.hasDispids) << name << " is no dispatch interface but has dispids";
            continue;
        }
        if (eventInterface) {
            // Dispatch only: events are Invoke calls by dispid, never vtable members.
            EXPECT_TRUE(i.methods.empty()) << name << " is an event interface with members";
            EXPECT_TRUE(i.hasDispids) << name << " has no dispids";
            continue;
        }
        if (i.dispidAlias)
            continue;
        std::vector<std::pair<std::string, long long>> dispids;
        CollectDispids(i, dispids);
        std::vector<std::string> methods;
        CollectMethods(i, methods);
        // A set, because a getter and setter fall together into one member here.
        std::set<std::string> members;
        for (const std::string& m : methods)
            if (!IsReservedSlot(m))
                members.insert(PropertyOf(m));
        std::set<std::string> named;
        for (const auto& d : dispids)
            named.insert(d.first);
        for (const std::string& m : members)
            EXPECT_TRUE(named.count(m)) << name << ": member " << m << " has no dispid";
        // The opposite direction catches dispids left behind after their member was renamed or
        // removed.
        for (const std::string& d : named)
            EXPECT_TRUE(members.count(d)) << name << ": dispid " << d << " names no member";
    }
}

TEST(TarnixDeclarations, EnumerationsRepeatNoValue)
{
    EXPECT_FALSE(Headers().enums.empty());
    for (const Enumeration& e : Headers().enums) {
        // An enum without values would pass the uniqueness check unseen, for instance when its
        // entries are laid out differently from what enumEntry matches.
        EXPECT_FALSE(e.values.empty()) << e.name;
        std::map<long long, std::string> byValue;
        for (const auto& [enumerator, value] : e.values) {
            const auto [it, inserted] = byValue.emplace(value, enumerator);
            EXPECT_TRUE(inserted) << e.header << ": " << e.name << "::" << enumerator << " repeats the value of "
                                  << it->second;
        }
    }
}

} // namespace
