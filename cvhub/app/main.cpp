// cvhub: the management program (tray, hot keys, dialogs).
#include "cvhub/app/vaultkeep_application.h"

int main(int argc, char** argv) {
    int code = 0;
    {
        cv::hub::CVaultkeepApplication application(argc, argv);
        if (application.InitInstance()) application.Run();
        code = application.ExitInstance();
    }
    return code;
}
