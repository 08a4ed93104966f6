#pragma once

#include <memory>

#include <QByteArray>
#include <QSettings>

#include "core/form.h"

namespace vornquist {

// What the window keeps between launches: the form without its API key and its address list, whether
// the key is remembered (the key itself lives in the keyring), the theme, and the window's place and
// size.
struct RememberedForm {
    Form form;  // its key and addresses are neither read nor written
    bool remember_key = false;
    bool dark_theme = true;
    QByteArray geometry;  // as QWidget::saveGeometry gives it; empty for the default place
};

// The user's settings file in the desktop's own place: on Linux $XDG_CONFIG_HOME/Vornquist/Vornquist.conf,
// or ~/.config/Vornquist/Vornquist.conf.
std::unique_ptr<QSettings> desktop_settings();

// Every value that still fits the form. A value of the wrong type, or a provider, mode or format that
// the form no longer offers, is left at its default; a provider that is not offered takes its model and
// endpoint with it. Values of other names are left alone.
RememberedForm read_remembered_form(QSettings& settings);

// Writes every value and flushes the file. False when the file could not be written.
bool write_remembered_form(QSettings& settings, const RememberedForm& remembered);

}  // namespace vornquist
