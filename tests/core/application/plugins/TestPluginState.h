// What the test plug-in libraries record about the calls they receive; each library exports its
// own record as "TestState" so that tests can read and preset it.
#pragma once

struct TestPluginState {
    int liveObjects = 0;       // plug-in objects created and not yet deleted
    int startupCalls = 0;
    bool startupResult = true; // what OnStartup answers
    void* startupApplication = nullptr;
    int progressCalls = 0;
    float lastProgress = -1;
    int doneCalls = 0;
    int setupCalls = 0;
    bool setupResult = true;   // what OnSetupDialog answers
};

using TestStateFunction = TestPluginState* (*)();
