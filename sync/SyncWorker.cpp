#include "sync/SyncWorker.h"

// Keeps no list in step: it only stands where the worker goes, and tells the window nothing.

TSyncWorker::TSyncWorker(const QString &, QObject *parent)
    : QObject(parent)
{ }

TSyncWorker::~TSyncWorker() = default;

void TSyncWorker::Start() { }

void TSyncWorker::Nudge() { }
