/*
 * Holds one camera's brightness, contrast, gamma and sharpness in two copies. The setters change
 * the current copy, which the getters return, and notify observers; Save writes the committed
 * copy, and Revert puts it back over the current one. Loading fills the committed copy from text
 * values and then makes both equal. During an upgrade the values come from the section named after
 * the formerly stored device instead of the record's own.
 */
#include "model/videoinputsettings.h"

#include <charconv>
#include <cmath>
#include <string>

#include "model/locationlists.h"
#include "model/observers.h"
#include "platform/text/format.h"

namespace {

// The order is fixed: Parse and Save address the values by these indexes, with the three triples
// first and the single sharpness last.
constexpr const char16_t* kKeys[4] = {u"Brightness", u"Contrast", u"Gamma", u"Sharpness"};

// Reads numbers as "%lf/%lf/..." does: blanks, a number, then the separator before the next
// one; stops at the first thing that does not fit. Values that are not finite are not taken.
int ReadNumbers(const QString& text, double* out, int wanted)
{
    const std::string s = text.toStdString();
    std::size_t pos = 0;
    int read = 0;
    while (read < wanted) {
        if (read > 0) {
            if (pos >= s.size() || s[pos] != '/')
                break;
            ++pos;
        }
        // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
        while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r')))
            ++pos;
        if (pos < s.size() && s[pos] == '+')
            ++pos;
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v);
        if (ec != std::errc() || !std::isfinite(v))
            break;
        // Only accepted numbers are written, so the rest of the caller's array keeps its contents:
        // "1.00/2.50/x" returns 2 and leaves the third value alone.
        out[read++] = v;
        pos = static_cast<std::size_t>(end - s.data());
    }
    return read;
}

QString FormatTriple(const CSystemUserVideoInputSettings::CImageAdjustments::CAdjustment& a)
{
    // Writes the form ReadNumbers takes back, rounded to two decimals: 1, 2.5 and 0.333 become
    // "1.00/2.50/0.33".
    return vt::FormatW(u"%.2f/%.2f/%.2f", a.m_values[0], a.m_values[1], a.m_values[2]);
}

} // namespace

// Takes a snapshot of the values; none of the source's pointers may be null, as each is
// dereferenced.
CSystemUserVideoInputSettings::CImageAdjustments::CImageAdjustments(IImageAdjustments& source)
    : m_brightness(*source.Brightness()->First(), *source.Brightness()->Second(), *source.Brightness()->Third()),
      m_contrast(*source.Contrast()->First(), *source.Contrast()->Second(), *source.Contrast()->Third()),
      m_gamma(*source.Gamma()->First(), *source.Gamma()->Second(), *source.Gamma()->Third()),
      m_sharpness(*source.Sharpness())
{
}

bool CSystemUserVideoInputSettings::CImageAdjustments::IsDefault() const
{
    // Comparing with a freshly made object keeps the default values in one place.
    const CImageAdjustments defaults;
    return m_brightness == defaults.m_brightness && m_contrast == defaults.m_contrast && m_gamma == defaults.m_gamma &&
           m_sharpness == defaults.m_sharpness;
}

CSystemUserVideoInputSettings::CSystemUserVideoInputSettings(IAttributeStore* store, const QString& profileSection,
                                                             const QString& device, const QString& number,
                                                             const QString& storedDevice, bool upgrade)
    : CSystemObject(store, CPreferredStreams::RecordSection(profileSection, device, number), QString()),
      m_strPreviousSection(CPreferredStreams::RecordSection(profileSection, storedDevice, number))
{
    if (upgrade)
        LoadUpgrade();
    else
        Load();
}

// Copies both states from the source, uncommitted changes included, and reads nothing from the
// store.
CSystemUserVideoInputSettings::CSystemUserVideoInputSettings(IAttributeStore* store, const QString& profileSection,
                                                             const QString& device, const QString& number,
                                                             const QString& previousSection,
                                                             CSystemUserVideoInputSettings& source)
    : CSystemObject(store, CPreferredStreams::RecordSection(profileSection, device, number), QString()),
      m_current(source.m_current), m_committed(source.m_committed), m_strPreviousSection(previousSection)
{
}

void CSystemUserVideoInputSettings::Parse(const QString values[4])
{
    CAdjustment* triples[3] = {&m_committed.m_brightness, &m_committed.m_contrast, &m_committed.m_gamma};
    // A missing value, or the unread tail of a short one, keeps what the committed copy already
    // holds. Sharpness differs: it starts from 0, so text without a number gives 0.
    for (int i = 0; i < 3; ++i)
        if (!values[i].isEmpty())
            ReadNumbers(values[i], triples[i]->m_values, 3);
    if (!values[3].isEmpty()) {
        double sharpness = 0;
        ReadNumbers(values[3], &sharpness, 1);
        m_committed.m_sharpness = sharpness;
    }
    m_current = m_committed;
}

void CSystemUserVideoInputSettings::Load()
{
    QString values[4];
    for (int i = 0; i < 4; ++i)
        GetValue(kKeys[i], values[i]);
    Parse(values);
}

void CSystemUserVideoInputSettings::LoadUpgrade()
{
    QString values[4];
    // Without a store the four texts stay empty, and parsing them leaves the defaults in place.
    if (!m_pStore) {
        Parse(values);
        return;
    }
    // The camera's preferred-stream record shares the old section and is read from it later:
    // only the image keys leave it.
    const bool moved = m_strPreviousSection != m_strPath;
    for (int i = 0; i < 4; ++i) {
        KeyValuePair pair(QString::fromUtf16(kKeys[i]));
        if (!m_pStore->Get(m_strPreviousSection, pair))
            continue;
        values[i] = pair.value;
        // When old and new section are the same, deleting would remove the record's own keys.
        // Otherwise the values now live in memory and reach the new section through Save.
        if (moved)
            m_pStore->Delete(m_strPreviousSection, pair.key);
    }
    Parse(values);
}

void CSystemUserVideoInputSettings::Save()
{
    CAttributeStoreUpdate update(m_pStore);
    SetValue(kKeys[0], FormatTriple(m_committed.m_brightness));
    SetValue(kKeys[1], FormatTriple(m_committed.m_contrast));
    SetValue(kKeys[2], FormatTriple(m_committed.m_gamma));
    SetValue(kKeys[3], vt::FormatW(u"%.2f", m_committed.m_sharpness));
}

void CSystemUserVideoInputSettings::Notify()
{
    // The event carries no values, so observers ask the getters; each setter therefore stores
    // first and notifies afterwards, even if the value is unchanged.
    NotifyObservers(m_observers, &IVideoInputSettingsEvents::OnVideoInputSettingsChanged);
}

void CSystemUserVideoInputSettings::GetBrightness(double& a, double& b, double& c)
{
    a = m_current.m_brightness.m_values[0];
    b = m_current.m_brightness.m_values[1];
    c = m_current.m_brightness.m_values[2];
}

void CSystemUserVideoInputSettings::SetBrightness(double a, double b, double c)
{
    m_current.m_brightness = CAdjustment(a, b, c);
    Notify();
}

void CSystemUserVideoInputSettings::GetContrast(double& a, double& b, double& c)
{
    a = m_current.m_contrast.m_values[0];
    b = m_current.m_contrast.m_values[1];
    c = m_current.m_contrast.m_values[2];
}

void CSystemUserVideoInputSettings::SetContrast(double a, double b, double c)
{
    m_current.m_contrast = CAdjustment(a, b, c);
    Notify();
}

void CSystemUserVideoInputSettings::GetGamma(double& a, double& b, double& c)
{
    a = m_current.m_gamma.m_values[0];
    b = m_current.m_gamma.m_values[1];
    c = m_current.m_gamma.m_values[2];
}

void CSystemUserVideoInputSettings::SetGamma(double a, double b, double c)
{
    m_current.m_gamma = CAdjustment(a, b, c);
    Notify();
}

double* CSystemUserVideoInputSettings::GetSharpness(double& sharpness)
{
    sharpness = m_current.m_sharpness;
    // The pointer refers to the caller's own variable, so writing through it does not change the
    // setting.
    return &sharpness;
}

void CSystemUserVideoInputSettings::SetSharpness(double sharpness)
{
    m_current.m_sharpness = sharpness;
    Notify();
}

void CSystemUserVideoInputSettings::Revert()
{
    // Drops the changes made since the two copies were last equal. Observers are told even if
    // there were none.
    m_current = m_committed;
    Notify();
}
