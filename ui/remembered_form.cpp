/*
 * Copies the form, the theme choice and the window's geometry to and from a QSettings store, under
 * one key for each value. Reading starts from a default-constructed RememberedForm and replaces a
 * field when the stored value has the expected type and, for names picked from a list, is still on
 * that list. Writing uses the same keys and the same group, so a key renamed on one side must be
 * renamed on the other. Both directions close the group they open, because an open group would
 * prefix the keys that follow.
 */
#include "ui/remembered_form.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QSettings>
#include <QVariant>

#include "core/constants.h"
#include "core/providers.h"
#include "ui/text_conversion.h"

namespace vornquist {

namespace {

// Keeps the format ticks apart from the top-level keys: a format named x is stored as formats/x,
// so its name cannot collide with a key such as images.
const QString FORMATS_GROUP = QStringLiteral("formats");

// A settings file is text: a value written as a boolean or a string reads back as a string, and
// a string with an unquoted comma as a list.
std::optional<bool> boolean_value(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true")) {
            return true;
        }
        if (value.toString() == QLatin1String("false")) {
            return false;
        }
    }
    // Reached for a missing key, whose QVariant is invalid, and for other text such as "1" or
    // "TRUE".
    return std::nullopt;
}

// A missing key and a value split into a list both fail the type test and count as absent. An
// empty string is still a string and passes, so a stored empty field overrides the default.
std::optional<std::string> text_value(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return std_text(value.toString());
}

// `into` carries the default in and the result out: it keeps its value unless a usable one is
// stored.
void read_boolean(const QSettings& settings, const QString& name, bool& into) {
    into = boolean_value(settings, name).value_or(into);
}

void read_text(const QSettings& settings, const QString& name, std::string& into) {
    into = text_value(settings, name).value_or(into);
}

// `value` when it is one of `offered`.
template <typename Names>
std::optional<std::string> one_of(const std::optional<std::string>& value, const Names& offered) {
    if (value && std::find(offered.begin(), offered.end(), *value) != offered.end()) {
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<QSettings> desktop_settings() {
    const QString name = qt_text(APP_NAME);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

RememberedForm read_remembered_form(QSettings& settings) {
    RememberedForm remembered;
    Form& form = remembered.form;
    RunOptions& options = form.options;
    read_text(settings, QStringLiteral("location"), form.location);
    read_text(settings, QStringLiteral("project"), form.project);
    if (const auto provider = one_of(text_value(settings, QStringLiteral("provider")), PROVIDERS)) {
        options.provider = *provider;
        // The defaults go in before the two reads, so that a stored model and endpoint have the
        // last word and a missing one keeps what this call left in the form.
        apply_provider_defaults(form);
        read_text(settings, QStringLiteral("model"), options.model);
        read_text(settings, QStringLiteral("endpoint"), options.endpoint);
    }
    read_boolean(settings, QStringLiteral("images"), options.images);
    read_boolean(settings, QStringLiteral("main_content"), options.main_content);
    const std::array<std::string_view, 2> modes = {MODE_CUSTOM_URLS, MODE_CRAWL};
    form.mode = one_of(text_value(settings, QStringLiteral("mode")), modes).value_or(form.mode);
    read_text(settings, QStringLiteral("home"), form.home);
    read_boolean(settings, QStringLiteral("sitemap"), options.sitemap);
    read_boolean(settings, QStringLiteral("robots"), options.robots);

    // One tick a format, so that a format added later starts at its default and one taken away is
    // passed over.
    std::vector<std::string> formats;
    settings.beginGroup(FORMATS_GROUP);
    for (const std::string_view name : FORMATS) {
        // `options.formats` holds the defaults until the loop is over, which is why the result
        // gathers in a separate vector. A default format stored as false drops out; a format with
        // no stored tick follows the defaults.
        const bool by_default =
            std::find(options.formats.begin(), options.formats.end(), name) != options.formats.end();
        if (boolean_value(settings, qt_text(name)).value_or(by_default)) {
            formats.emplace_back(name);
        }
    }
    settings.endGroup();
    options.formats = formats;

    read_boolean(settings, QStringLiteral("remember_key"), remembered.remember_key);
    read_boolean(settings, QStringLiteral("dark_theme"), remembered.dark_theme);
    const QVariant geometry = settings.value(QStringLiteral("window_geometry"));
    // Byte arrays keep their type in the settings file, unlike booleans, so no text form needs to
    // be parsed here.
    if (geometry.typeId() == QMetaType::QByteArray) {
        remembered.geometry = geometry.toByteArray();
    }
    return remembered;
}

bool write_remembered_form(QSettings& settings, const RememberedForm& remembered) {
    const Form& form = remembered.form;
    const RunOptions& options = form.options;
    settings.setValue(QStringLiteral("location"), qt_text(form.location));
    settings.setValue(QStringLiteral("project"), qt_text(form.project));
    settings.setValue(QStringLiteral("provider"), qt_text(options.provider));
    settings.setValue(QStringLiteral("model"), qt_text(options.model));
    settings.setValue(QStringLiteral("endpoint"), qt_text(options.endpoint));
    settings.setValue(QStringLiteral("images"), options.images);
    settings.setValue(QStringLiteral("main_content"), options.main_content);
    settings.setValue(QStringLiteral("mode"), qt_text(form.mode));
    settings.setValue(QStringLiteral("home"), qt_text(form.home));
    settings.setValue(QStringLiteral("sitemap"), options.sitemap);
    settings.setValue(QStringLiteral("robots"), options.robots);
    settings.beginGroup(FORMATS_GROUP);
    for (const std::string_view name : FORMATS) {
        // An unticked format is stored as false, not left out: a missing key would read back as
        // the default and could tick it again.
        settings.setValue(qt_text(name), std::find(options.formats.begin(), options.formats.end(), name) !=
                                             options.formats.end());
    }
    settings.endGroup();
    settings.setValue(QStringLiteral("remember_key"), remembered.remember_key);
    settings.setValue(QStringLiteral("dark_theme"), remembered.dark_theme);
    settings.setValue(QStringLiteral("window_geometry"), remembered.geometry);
    // setValue may leave the change in memory, so the flush has to come before status() for the
    // result to cover this write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace vornquist
