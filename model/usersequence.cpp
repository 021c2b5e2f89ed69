/*
 * Keeps a sequence as numbered text values in its section, with ItemCount telling how many to look
 * for. Both constructors load at once; later changes stay in memory until Save. A step is written
 * as kind, target, number and an optional extra with slashes between them, and Load takes it apart
 * by the same layout.
 */
#include "model/usersequence.h"

#include <QRegularExpression>

#include "model/devicetexts.h"
#include "model/numberedkeys.h"
#include "model/observers.h"
#include "model/system.h"
#include "platform/text/format.h"

CSystemUserSequence::CSystemUserSequence(IAttributeStore* store) : CSystemObject(store)
{
    Load();
}

CSystemUserSequence::CSystemUserSequence(IAttributeStore* store, const QString& section)
    : CSystemObject(store, section, QString())
{
    Load();
}

const SequenceItem* CSystemUserSequence::GetItem(int index) const
{
    // Outside the range the result is null: with 3 steps, -1 and 3 both give null. The pointer
    // leads into the vector, so it must not be kept across SetItems.
    return index >= 0 && index < GetItemCount() ? &m_items[static_cast<std::size_t>(index)] : nullptr;
}

void CSystemUserSequence::Load()
{
    ISystem* system = GetSystemSetup();
    const bool upgrade = system && system->IsUpgrade();
    m_items.clear();
    int count = 0;
    GetValue(u"ItemCount", count);
    // The target may itself contain slashes: "VideoInput/a/b/2" gives target "a/b" and number 2.
    static const QRegularExpression itemPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(.[^/]+)/(.[^()]+)/([[:digit:]]+)(?:/(.[^()]+))?")));
    for (const auto& [n, value] : ReadNumberedValues(*this, u"Item", count)) {
        const QRegularExpressionMatch m = itemPattern.match(value);
        // A skipped entry leaves no gap in memory, and the next Save numbers the remaining steps
        // from 1.
        if (!m.hasMatch())
            continue;
        SequenceItem item;
        item.kind = m.captured(1) == u"View" ? kSequenceView : kSequenceVideoInput;
        item.target = m.captured(2);
        item.number = ParseSettingsInt(m.captured(3));
        item.extra = m.captured(4);
        if (upgrade) {
            item.target = ResolveMacDeviceText(*system, item.target, true);
            if (!item.extra.isEmpty())
                item.extra = ResolveMacDeviceText(*system, item.extra, false);
        }
        m_items.push_back(std::move(item));
    }
    // Save does not remove higher numbers itself: when 5 steps shrink to 3, entries 4 and 5 are
    // left for this call at the next load.
    DeleteNumberedAbove(*this, u"Item", count);
    GetValue(u"Name", m_strName);
}

void CSystemUserSequence::Save()
{
    CAttributeStoreUpdate update(m_pStore);
    SetValue(u"Name", m_strName);
    SetValue(u"Sequence", 1);
    SetValue(u"ItemCount", static_cast<unsigned>(m_items.size()));
    QString word;
    int n = 1;
    for (const SequenceItem& item : m_items) {
        // A step of another kind keeps the word of the step before it.
        if (item.kind == kSequenceVideoInput)
            word = QStringLiteral("VideoInput");
        else if (item.kind == kSequenceView)
            word = QStringLiteral("View");
        const QString value = item.extra.isEmpty()
                                  ? vt::FormatW(u"%s/%s/%d", word, item.target, item.number)
                                  : vt::FormatW(u"%s/%s/%d/%s", word, item.target, item.number, item.extra);
        SetValue(NumberedKey(u"Item", n++), value);
    }
}

void CSystemUserSequence::ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice)
{
    bool changed = false;
    for (SequenceItem& item : m_items) {
        if (item.kind != kSequenceVideoInput || item.target != oldDevice)
            continue;
        item.target = newDevice;
        // The extra follows only when it named the same old device; other text is kept.
        if (item.extra == oldDevice)
            item.extra = newDevice;
        changed = true;
    }
    if (!changed)
        return;
    // Sent once after the loop, however many steps changed. Nothing is stored until Save.
    NotifyObservers(m_observers, &ISequenceEvents::OnSequenceChanged, this);
}
