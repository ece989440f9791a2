#pragma once
// Puts the texts of the user's language into a dialog, property page or
// wizard page when it is created: its caption (the window title; a page's
// title is its window title too) and the text of each control its template's
// row of the dialog text table names, from the program's language map. A key
// the map lacks shows as itself; a control the dialog lacks is skipped.
class QWidget;

namespace cv::volume {

// Logs "Translating: Window = %08X, ID = %d" (the low 32 bits of the widget's
// address) and sets the texts of the template's row. 1 when the last text set
// found its control (for a row without controls: the caption), else 0; 0 and
// the dialog unchanged (logged) for a template without a row.
int LngTranslateDialog(QWidget* dialog, int templateId);

}  // namespace cv::volume
