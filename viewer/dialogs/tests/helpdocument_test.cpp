// The English help document as a reader follows it: every link inside it leads to a section,
// and the export road (the timeline's Export command and its dialog) has a section that the
// list of dialogs leads to, telling where the files and the export log go.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

QString Document()
{
    QFile file(QStringLiteral(VANTREL_HELP_DOCUMENT));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text of the section that starts with the heading of that id, up to the next heading.
QString Section(const QString& html, const QString& id)
{
    const qsizetype start = html.indexOf(QStringLiteral("<h2 id=\"%1\">").arg(id));
    if (start < 0)
        return {};
    const qsizetype next = html.indexOf(QStringLiteral("<h2"), start + 1);
    return html.mid(start, next < 0 ? -1 : next - start);
}

TEST(HelpDocument, EveryLinkInsideItLeadsToASection)
{
    const QString html = Document();
    ASSERT_FALSE(html.isEmpty());
    QSet<QString> ids;
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("id=\"([^\"]+)\"")).globalMatch(html))
        ids.insert(m.captured(1));
    int links = 0;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html)) {
        ++links;
        EXPECT_TRUE(ids.contains(m.captured(1))) << m.captured(1).toStdString();
    }
    EXPECT_GT(links, 0);
}

TEST(HelpDocument, ExportingHasASectionTheDialogListLeadsTo)
{
    const QString html = Document();
    const QString exporting = Section(html, QStringLiteral("export"));
    ASSERT_FALSE(exporting.isEmpty()) << "no section on exporting";
    // The road through the program's own texts: the selection's command and the dialog's fields.
    for (const char* text : {"Export", "Location", "Name", "Browse...", "ExportLog.txt"})
        EXPECT_TRUE(exporting.contains(QLatin1String(text))) << text;
    const QString dialogs = Section(html, QStringLiteral("dialogs"));
    EXPECT_TRUE(dialogs.contains(QStringLiteral("<dt>Export</dt>")));
    EXPECT_TRUE(dialogs.contains(QStringLiteral("href=\"#export\"")));
}

} // namespace
