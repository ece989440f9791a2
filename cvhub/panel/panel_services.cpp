/*
 * Shares the menu bar and command handling between both generations of the control panel, driven
 * by the callbacks in PanelServices. The menu state is fetched through menuState each time it is
 * needed, so availability follows the program's current state. FillPanelMenuBar turns
 * BuildPanelMenu's data into Qt menus and actions, and re-checks the detach item whenever a menu
 * opens. RunPanelCommand looks a command up, logs it, and either closes the window or hands it to
 * perform.
 */
#include "cvhub/panel/panel_services.h"

#include <QMenuBar>

#include <algorithm>

#include "volume/helpers/program_context.h"
#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {
namespace {

// Has to match the detach row's id in the command table.
constexpr int kSafeDetach = 40006;

// Whether the safe removal is offered now.
bool SafeDetachOffered(const PanelServices& services) {
    // Rebuilds the whole menu from the current state and reads the detach item's greyed flag. The
    // result is false when the item is absent, as when noSafeDetachKey leaves it out.
    for (const PanelMenu& menu : BuildPanelMenu(CurrentMenuState(services))) {
        for (const PanelMenuItem& item : menu.items) {
            if (item.id == kSafeDetach) return !item.greyed;
        }
    }
    return false;
}

}  // namespace

PanelMenuState CurrentMenuState(const PanelServices& services) {
    // Without a menuState callback the state is default: nothing is available, so every table item
    // comes out greyed.
    return services.menuState ? services.menuState() : PanelMenuState{};
}

bool IsAvailable(const PanelMenuState& state, PanelAction action) {
    return std::find(state.available.begin(), state.available.end(), action) != state.available.end();
}

void FillPanelMenuBar(QMenuBar& bar, const PanelServices& services, const std::function<void(int id)>& onCommand) {
    // Clearing first lets the bar be refilled without duplicating its menus.
    bar.clear();
    for (const PanelMenu& popup : BuildPanelMenu(CurrentMenuState(services))) {
        QMenu* menu = bar.addMenu(ProgramQText(popup.titleKey));
        for (const PanelMenuItem& item : popup.items) {
            if (item.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(ProgramQText(item.textKey));
            // The id stays in the action's data so the aboutToShow handler below can find the
            // detach item.
            action->setData(item.id);
            action->setEnabled(!item.greyed);
            // The lambda holds copies of onCommand and the id, and the bar is its context object,
            // so the connection goes away with the bar.
            QObject::connect(action, &QAction::triggered, &bar, [onCommand, id = item.id] { onCommand(id); });
        }
        // services is captured by reference and must outlive the bar. Each time a menu opens, the
        // detach item's enabled state is recomputed from a fresh state, so it follows the token
        // without a refill.
        QObject::connect(menu, &QMenu::aboutToShow, &bar, [&services, menu] {
            for (QAction* action : menu->actions()) {
                if (action->data().toInt() == kSafeDetach) action->setEnabled(SafeDetachOffered(services));
            }
        });
    }
}

bool RunPanelCommand(const PanelServices& services, int id, QWidget* window, HeaderBackupRequest* request) {
    const PanelCommand* command = FindPanelCommand(id);
    // Unknown ids and the selected disk's dismount give false, leaving them to the view.
    if (command == nullptr || command->action == PanelAction::kDismountSelected) return false;
    CLogger& log = volume::ProgramLogger();
    if (command->logLine != nullptr) CV_LOG(log, "%s", command->logLine);
    switch (command->action) {
        // The window decides how it goes: the control panel keeps a way back.
        case PanelAction::kHide: window->close(); break;
        case PanelAction::kOptions:
            // The log keeps the id as received, while perform gets the page: 1169 logs 1169 and
            // performs with 34. Options never pass the request on.
            CV_LOG(log, "Control Dialog: User wants to see options, CommandID=%d\n", id);
            if (services.perform && IsAvailable(CurrentMenuState(services), command->action)) {
                services.perform(command->action, OptionsPageOf(id), nullptr);
            }
            break;
        default:
            // An action missing from the current available list is dropped after its log line; the
            // command still counts as handled and gives true.
            if (services.perform && IsAvailable(CurrentMenuState(services), command->action)) {
                services.perform(command->action, id, request);
            }
            break;
    }
    return true;
}

}  // namespace cv::hub
