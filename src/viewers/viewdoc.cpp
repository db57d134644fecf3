/*
 * Shows the manual and keeps its place between openings: screenOpenDoc copies the saved line and
 * window row into the one list object, passes it the keys, and copies both back on Esc. Until
 * loadDoc succeeds, doclines is 0 and the list has no rows.
 */
#include "viewers/viewdoc.h"

#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/saved_screen.h"
#include "ui/vtools.h"

TextLines* docviewer = nullptr;
int32_t doclines = 0;
int32_t lastdocline = 1;
int16_t lastdocdelta = 1;

TSDocViewer TheDocViewer(1, 2, 80, 24, 0);

const char* TSDocViewer::getString(int item) { return docviewer ? docviewer->line(item) : nullptr; }

void loadDoc(const char* filename) {
    if (docviewer && docviewer->load(filename)) doclines = docviewer->count();
}

void screenOpenDoc() {
    // Its destructor puts the screen back on either branch, so it is declared before anything is
    // drawn.
    const SavedScreen caller;
    if (!docviewer) {
        showNoMemoryScreen("Not enough memory to load the Quellor manual.");
    } else {
        win(1, 1, 80, 1, palette::kManualViewerBars);
        ccputs("Norvik Quellor Documentation", 1);
        win(1, 25, 80, 25, palette::kManualViewerBars);
        ccputs("Press Esc to close this screen", 1);

        setPalette(TheDocViewer.palette, palette::kManualViewer);
        TheDocViewer.setrange(doclines);
        TheDocViewer.curItem = lastdocline;
        TheDocViewer.delta = lastdocdelta;
        // 0 has every row drawn anew, since the list object outlives the screen it last drew on.
        TheDocViewer.lastDelta = 0;
        TheDocViewer.draw();
        for (uint16_t key; (key = biosGetKey()) != kbEsc;) TheDocViewer.handleKeyEvent(key);
        lastdocline = TheDocViewer.curItem;
        lastdocdelta = TheDocViewer.delta;
    }
}
