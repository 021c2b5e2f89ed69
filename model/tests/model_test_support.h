// Shared helpers of the model tests: a fresh folder per test, settings files written and read
// as the program keeps them (UTF-16LE with its mark, CR LF), the golden files, and Python's
// configparser as an outside reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "model/attributestore.h"
#include "platform/text/codepage.h"
#include "testsupport/files.h"
#include "testsupport/program.h"

namespace model_test {

namespace fs = std::filesystem;

using vt::testing::FreshFolder;
using vt::testing::Q;
using vt::testing::ReadAll;
using vt::testing::WriteAll;

// UTF-8 text with "\n" line ends, stored as the program stores settings.
inline void WriteSettings(const fs::path& p, const std::string& utf8)
{
    QString text = QString::fromStdString(utf8);
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    const QByteArray body = vt::ToUtf16Le(text);
    WriteAll(p, std::string("\xFF\xFE", 2) + std::string(body.constData(), static_cast<std::size_t>(body.size())));
}

// The settings file's text with "\n" line ends; the file must be UTF-16LE with its mark and
// CR LF line ends.
inline std::string ReadSettings(const fs::path& p)
{
    const std::string bytes = ReadAll(p);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << p << " has no UTF-16LE mark";
    QString text = vt::FromUtf16Le(QByteArrayView(bytes).sliced(std::min<std::size_t>(2, bytes.size())));
    const qsizetype crlf = text.count(QStringLiteral("\r\n"));
    EXPECT_EQ(crlf, text.count(u'\n')) << p << " has line ends other than CR LF";
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.toStdString();
}

inline std::string Golden(const char* name)
{
    const std::string text = ReadAll(fs::path(VANTREL_MODEL_GOLDEN) / name);
    EXPECT_FALSE(text.empty()) << "missing golden file " << name;
    return text;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Runs python3 with a script; its exit code (-1 when it did not run).
inline int RunPython(const QString& script, const QStringList& args, QString* output = nullptr)
{
    const vt::testing::ProgramRun python =
        vt::testing::RunProgram(QStringLiteral(VANTREL_PYTHON3), QStringList{QStringLiteral("-c"), script} + args, true,
                                std::chrono::seconds(60));
    if (output)
        *output = QString::fromUtf8(python.output);
    return python.exitCode;
}

// What Python's configparser reads from the file (strict: a repeated section or key fails).
inline Sections ReadWithConfigParser(const fs::path& file)
{
    static const QString script = QStringLiteral(
        "import configparser, json, sys\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    assert f.read(2) == b'\\xff\\xfe', 'no UTF-16LE mark'\n"
        "cp = configparser.ConfigParser(interpolation=None, delimiters=('=',), comment_prefixes=(';',),\n"
        "                               strict=True, empty_lines_in_values=False)\n"
        "cp.optionxform = str\n"
        "cp.read(sys.argv[1], encoding='utf-16')\n"
        "print(json.dumps({s: dict(cp[s]) for s in cp.sections()}))\n");
    QString out;
    const int rc = RunPython(script, {Q(file)}, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    Sections sections;
    const QJsonObject root = QJsonDocument::fromJson(out.toUtf8()).object();
    for (auto s = root.begin(); s != root.end(); ++s) {
        const QJsonObject keys = s.value().toObject();
        for (auto k = keys.begin(); k != keys.end(); ++k)
            sections[s.key().toStdString()][k.key().toStdString()] = k.value().toString().toStdString();
    }
    return sections;
}

// Every section a store holds for the given names (a fresh store reads what the file holds).
inline Sections ReadWithStore(IAttributeStore& store, const std::vector<QString>& names)
{
    Sections sections;
    for (const QString& name : names) {
        KeyValueList pairs;
        store.Get(name, pairs);
        for (const KeyValuePair& p : pairs)
            sections[name.toStdString()][p.key.toStdString()] = p.value.toStdString();
    }
    return sections;
}

} // namespace model_test
