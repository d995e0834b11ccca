/*
 * Points the questions of the restore and check operations at the application's messenger; the
 * application is used only during construction and is not kept.
 */
#include "products/imager/operations/fxq_imager_restore.h"

#include "fox_supp/fxq_app.h"

FXQImagerRestore::FXQImagerRestore(FXQorvaneApp* app, FXQSubwizardDialog* wizard)
    : wizard_(wizard) {
    if (app) SetQuestionHandler(app->getMessenger());
}

FXQImagerRestore::~FXQImagerRestore() = default;

FXQImagerCheckArchive::FXQImagerCheckArchive(FXQorvaneApp* app, FXQSubwizardDialog* wizard)
    : wizard_(wizard) {
    if (app) SetQuestionHandler(app->getMessenger());
}

FXQImagerCheckArchive::~FXQImagerCheckArchive() = default;
