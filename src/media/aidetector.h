#pragma once

#include <QString>

#include <optional>

// Tells whether a window belongs to an AI tool (a chat application, an AI code editor, a coding
// agent in a terminal, an AI web application in a browser tab) and gives it a short label.
namespace quorl::AIDetector {

// The label of the AI tool a window belongs to, or nothing. `bundleId` is the owning
// application's identity (its WM_CLASS class, which a Flatpak or a port may set to the product's
// reverse-DNS id), compared exactly. Known AI applications are labelled whatever their title says;
// the two general code editors (VS Code, IntelliJ) and every other window are judged by their
// title alone.
std::optional<QString> label(const std::optional<QString> &bundleId, const QString &title);

} // namespace quorl::AIDetector
