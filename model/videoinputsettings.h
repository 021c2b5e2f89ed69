// A user's image adjustments of one camera (brightness, contrast, gamma as three values each,
// and sharpness): the current set, which the tile shows and the user edits, and the committed
// set, which the settings file keeps in the camera's section "<profile>/<device>/<number>".
#pragma once

#include <unordered_set>

#include <QString>

#include "model/systemobject.h"

struct IAdjustment {
    virtual ~IAdjustment() = default;
    virtual double* First() = 0;
    virtual double* Second() = 0;
    virtual double* Third() = 0;
};

struct IImageAdjustments {
    virtual ~IImageAdjustments() = default;
    virtual IAdjustment* Brightness() = 0;
    virtual IAdjustment* Contrast() = 0;
    virtual IAdjustment* Gamma() = 0;
    virtual double* Sharpness() = 0;
};

struct IVideoInputSettingsEvents {
    virtual ~IVideoInputSettingsEvents() = default;
    virtual void OnVideoInputSettingsChanged() = 0;
};

struct IVideoInputSettings : public virtual ISystemObject {
    virtual void AttachObserver(IVideoInputSettingsEvents* observer) = 0;
    virtual void DetachObserver(IVideoInputSettingsEvents* observer) = 0;
    virtual void GetBrightness(double& a, double& b, double& c) = 0;
    virtual void SetBrightness(double a, double b, double c) = 0;
    virtual void GetContrast(double& a, double& b, double& c) = 0;
    virtual void SetContrast(double a, double b, double c) = 0;
    virtual void GetGamma(double& a, double& b, double& c) = 0;
    virtual void SetGamma(double a, double b, double c) = 0;
    virtual double* GetSharpness(double& sharpness) = 0;
    virtual void SetSharpness(double sharpness) = 0;
    virtual void Commit() = 0;
    virtual void Revert() = 0;
    // All ten values of the committed (true) or current (false) set equal the defaults.
    virtual bool IsDefault(bool committed) = 0;
    virtual IImageAdjustments* GetCurrentAdjustments() = 0;
    virtual IImageAdjustments* GetCommittedAdjustments() = 0;
};

class CSystemUserVideoInputSettings : public CSystemObject, public IVideoInputSettings {
public:
    class CImageAdjustments : public IImageAdjustments {
    public:
        class CAdjustment : public IAdjustment {
        public:
            CAdjustment(double a, double b, double c) : m_values{a, b, c} {}
            double* First() override { return &m_values[0]; }
            double* Second() override { return &m_values[1]; }
            double* Third() override { return &m_values[2]; }
            bool operator==(const CAdjustment& other) const
            {
                return m_values[0] == other.m_values[0] && m_values[1] == other.m_values[1] &&
                       m_values[2] == other.m_values[2];
            }

            double m_values[3];
        };

        // The defaults: brightness and contrast 0, gamma 1, sharpness 0.
        CImageAdjustments() = default;
        CImageAdjustments(const CImageAdjustments&) = default;
        CImageAdjustments& operator=(const CImageAdjustments&) = default;
        explicit CImageAdjustments(IImageAdjustments& source);

        IAdjustment* Brightness() override { return &m_brightness; }
        IAdjustment* Contrast() override { return &m_contrast; }
        IAdjustment* Gamma() override { return &m_gamma; }
        double* Sharpness() override { return &m_sharpness; }
        bool IsDefault() const;

        CAdjustment m_brightness{0, 0, 0};
        CAdjustment m_contrast{0, 0, 0};
        CAdjustment m_gamma{1.0, 1.0, 1.0};
        double m_sharpness = 0;
    };

    // Builds the paths and loads: from the camera's section, or with `upgrade` from the section
    // the camera had under its stored device text (the values move to the camera's section at
    // the next save).
    CSystemUserVideoInputSettings(IAttributeStore* store, const QString& profileSection, const QString& device,
                                  const QString& number, const QString& storedDevice, bool upgrade);
    // A copy of the source's sets under a new device text; nothing is loaded.
    CSystemUserVideoInputSettings(IAttributeStore* store, const QString& profileSection, const QString& device,
                                  const QString& number, const QString& previousSection,
                                  CSystemUserVideoInputSettings& source);
    ~CSystemUserVideoInputSettings() override = default;

    void AttachObserver(IVideoInputSettingsEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(IVideoInputSettingsEvents* observer) override { m_observers.erase(observer); }
    void GetBrightness(double& a, double& b, double& c) override;
    void SetBrightness(double a, double b, double c) override;
    void GetContrast(double& a, double& b, double& c) override;
    void SetContrast(double a, double b, double c) override;
    void GetGamma(double& a, double& b, double& c) override;
    void SetGamma(double a, double b, double c) override;
    double* GetSharpness(double& sharpness) override;
    void SetSharpness(double sharpness) override;
    void Commit() override { m_committed = m_current; }
    void Revert() override;
    bool IsDefault(bool committed) override { return (committed ? m_committed : m_current).IsDefault(); }
    IImageAdjustments* GetCurrentAdjustments() override { return &m_current; }
    IImageAdjustments* GetCommittedAdjustments() override { return &m_committed; }

    // Writes the committed set.
    void Save() override;

    const QString& GetPreviousSection() const { return m_strPreviousSection; }

private:
    using CAdjustment = CImageAdjustments::CAdjustment;

    void Load();
    void LoadUpgrade();
    void Parse(const QString values[4]);
    void Notify();

    std::unordered_set<IVideoInputSettingsEvents*> m_observers;
    CImageAdjustments m_current;
    CImageAdjustments m_committed;
    QString m_strPreviousSection;
};
