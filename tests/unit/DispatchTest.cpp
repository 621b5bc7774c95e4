// The request dispatch driven with a probe effect in place of Rezodi: it logs
// every call the dispatch makes on an instance and can fail or throw at any
// of them, so the order of the instantiation steps, connection handling and
// what happens to an instance when something goes wrong are visible. The
// probe needs no GL context.
//
// This executable registers its own plug-in information record; it replaces
// the effect's for the whole process, so the probe has a test binary to itself.
#include "host/FFGL.h"
#include "host/PlugMain.h"
#include "host/PluginBase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ffgl::FFMixed;
using ffgl::kFail;
using ffgl::kSuccess;
using ffgl::mixedP;
using ffgl::mixedU;

// Sends requests through ffgl::dispatch to a scripted effect and compares the calls that arrive
// with the expected sequence. A test picks a fault, sends requests through call, callU or callP,
// and then reads the log and the counters in the global probe, which the effect, its factory and
// the loader all share. SetUp resets that state and initialises the plug-in, which leaves one
// prototype object alive, so a live count of 1 means that no instance exists. TearDown destroys
// the instances still listed, then the prototype, and expects a count of zero.
enum class Fault {
    None,
    FactoryFails,    // the factory answers failure
    FactoryThrows,   // construction throws out of the factory
    SetFloatFails,   // applying the float default answers failure
    SetFloatThrows,
    SetTextThrows,   // applying the text default throws
    LoaderFails,
    LoaderThrows,
    InitFails,
    InitThrows,
    DeinitThrows,
    DisplayThrows,
    GetThrows,
    FrameThrows,
};

// The tests change fault only while no worker thread is running, because the probe's methods read
// it without taking probeMutex.
struct Probe {
    Fault fault = Fault::None;
    std::vector<std::string> events;
    int live = 0;  // probe objects alive, prototype included (under probeMutex)
    int loaderCalls = 0;
};
Probe probe;
std::mutex probeMutex;  // instances on several threads log side by side

// Takes probeMutex itself, so a caller must not already hold it.
void log(const std::string& event) {
    const std::lock_guard<std::mutex> lock(probeMutex);
    probe.events.push_back(event);
}

class ProbePlugin : public ffgl::CFFGLPlugin {
public:
    ProbePlugin() : CFFGLPlugin(false) {
        // Throws before the object is counted. The destructor of an object whose constructor threw
        // does not run, so a count made earlier would never be taken back.
        if (probe.fault == Fault::FactoryThrows) throw std::runtime_error("ProbePlugin: construction fails");
        // The order of the two records fixes their indices: Amount is 0 and Caption is 1, as the
        // expected log lines "setFloat 0" and "setText 1" show.
        ffgl::ParamRecord amount;
        amount.name = "Amount";
        amount.type = ffgl::kTypeStandard;
        amount.defaultValue = 0.25f;
        appendParamRecord(amount);
        ffgl::ParamRecord caption;
        caption.name = "Caption";
        caption.type = ffgl::kTypeText;
        caption.defaultText = "hello";
        appendParamRecord(caption);
        const std::lock_guard<std::mutex> lock(probeMutex);
        ++probe.live;
    }
    ~ProbePlugin() override {
        {
            // The inner block releases the mutex before log locks it again; a std::mutex must not
            // be locked twice by the same thread.
            const std::lock_guard<std::mutex> lock(probeMutex);
            --probe.live;
        }
        log("destroy");
    }

    uint32_t setFloatParameter(uint32_t index, float value) override {
        // Logged before the fault is looked at, so a call that fails or throws still appears in
        // the sequence. std::to_string writes six decimals, which turns the default 0.25 into
        // "0.250000".
        log("setFloat " + std::to_string(index) + " " + std::to_string(value));
        if (probe.fault == Fault::SetFloatThrows) throw std::bad_alloc();
        if (probe.fault == Fault::SetFloatFails) return kFail;
        return kSuccess;
    }
    uint32_t setTextParameter(uint32_t index, const char* text) override {
        // A null pointer is replaced by a marker, since building a std::string from one is
        // undefined.
        log("setText " + std::to_string(index) + " " + (text ? text : "<null>"));
        if (probe.fault == Fault::SetTextThrows) throw std::bad_alloc();
        return kSuccess;
    }
    uint32_t initGL(const ffgl::Viewport& viewport) override {
        log("initGL");
        if (probe.fault == Fault::InitThrows) throw std::runtime_error("ProbePlugin: initGL throws");
        if (probe.fault == Fault::InitFails) return kFail;
        return CFFGLPlugin::initGL(viewport);
    }
    uint32_t deinitGL() override {
        log("deinitGL");
        if (probe.fault == Fault::DeinitThrows) throw std::runtime_error("ProbePlugin: deinitGL throws");
        return kSuccess;
    }
    // This getter and getFloatParameter write nothing to the log, so they never show up in an
    // expected event list.
    const char* parameterDisplay(uint32_t) override {
        if (probe.fault == Fault::DisplayThrows) throw std::bad_alloc();
        return "shown";
    }
    float getFloatParameter(uint32_t) override {
        if (probe.fault == Fault::GetThrows) throw std::runtime_error("ProbePlugin: get throws");
        return 0.5f;
    }
    uint32_t processOpenGL(const ffgl::ProcessOpenGL&) override {
        log("frame");
        if (probe.fault == Fault::FrameThrows) throw std::runtime_error("ProbePlugin: frame throws");
        return kSuccess;
    }
    // The override only adds the log entry; the connection state itself is left to the base class,
    // as in disconnect.
    uint32_t connect() override {
        log("connect");
        return CFFGLPlugin::connect();
    }
    uint32_t disconnect() override {
        log("disconnect");
        return CFFGLPlugin::disconnect();
    }
};

// On both faults *out stays untouched: the first returns before the assignment, and the second
// throws while the object is being built.
uint32_t probeFactory(ffgl::CFFGLPlugin** out) {
    if (probe.fault == Fault::FactoryFails) return kFail;
    *out = new ProbePlugin();
    return kSuccess;
}

// Answers 0 for a complete load and 1 for a failed one. The call is counted and logged before any
// fault, so failed attempts count too.
int probeLoader() {
    ++probe.loaderCalls;
    log("loader");
    if (probe.fault == Fault::LoaderThrows) throw std::runtime_error("probeLoader: throws");
    return probe.fault == Fault::LoaderFails ? 1 : 0;
}

void registerProbe() {
    // A local static is built on the first call only, and building it is what registers the
    // record. It has to outlive every test because current() hands out its address.
    static const ffgl::CFFGLPluginInfo record(probeFactory, "PRBE", "Probe", 2, 1, 1, 0, ffgl::kPluginTypeEffect,
                                              "probe", "");
    ASSERT_EQ(ffgl::CFFGLPluginInfo::current(), &record);
}

// The three helpers differ in how they wrap the input. callU and callP read the answer as a
// number; a request that answers with a pointer goes through call, so that PointerValue can be
// read.
FFMixed call(uint32_t code, FFMixed input, void* instance = nullptr) { return ffgl::dispatch(code, input, instance); }
uint32_t callU(uint32_t code, uint32_t input, void* instance = nullptr) {
    return call(code, mixedU(input), instance).UIntValue;
}
uint32_t callP(uint32_t code, const void* input, void* instance = nullptr) {
    return call(code, mixedP(input), instance).UIntValue;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        registerProbe();
        // Has to come before kInitialiseV2: that request builds the prototype, which counts itself
        // in live, and a later reset would lose it.
        probe = Probe{};
        // The load result is kept for the whole process, so without this a test that made the
        // loader fail would spoil the tests after it.
        ffgl::resetGlLoadFlagsForTesting();
        ffgl::setGlLoaderForTesting(&probeLoader);
        ASSERT_EQ(callU(ffgl::kInitialiseV2, 0), kSuccess);
        // Tests compare the whole log, so nothing from the set-up may remain in it.
        probe.events.clear();
    }
    void TearDown() override {
        // Cleared first, or a fault such as DeinitThrows would also strike during the clean-up
        // below.
        probe.fault = Fault::None;
        for (void* instance : instances) callU(ffgl::kDeinstantiateGL, 0, instance);
        // Releases the prototype, which brings the live count from 1 to 0 once the instances are
        // gone.
        callU(ffgl::kDeinitialise, 0);
        EXPECT_EQ(probe.live, 0) << "probe objects left behind";
        ffgl::setGlLoaderForTesting(nullptr);
        ffgl::resetGlLoadFlagsForTesting();
    }

    // The new instance, or null when the request failed.
    void* instantiate() {
        ffgl::Viewport viewport{0, 0, 32, 16};
        const FFMixed r = call(ffgl::kInstantiateGL, mixedP(&viewport));
        // Failure comes back as a number and success as a pointer in the same union, so the number
        // is checked before the pointer is used.
        if (r.UIntValue == kFail) return nullptr;
        instances.push_back(r.PointerValue);
        return r.PointerValue;
    }
    // Deinstantiates and forgets the instance; the dispatch's answer.
    uint32_t deinstantiate(void* instance) {
        const uint32_t r = callU(ffgl::kDeinstantiateGL, 0, instance);
        // The entry is removed whatever the answer was, because an instance whose deinitialisation
        // throws is destroyed as well. Left in the list, it would be sent to the dispatch again in
        // TearDown.
        for (auto it = instances.begin(); it != instances.end(); ++it)
            if (*it == instance) {
                instances.erase(it);
                // The erase makes the iterator invalid, so the loop must not go on to advance it.
                break;
            }
        return r;
    }
    // Reads straight through the identifier, without the dispatch's check, so it may only be given
    // an instance that is still alive.
    static bool connected(void* instance) { return static_cast<ffgl::CFFGLPlugin*>(instance)->isConnected(); }

    std::vector<void*> instances;
};

using Events = std::vector<std::string>;

TEST_F(Dispatch, InstantiationAppliesEveryDefaultThenLoadsThenInitialisesGl) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(probe.events, (Events{"setFloat 0 0.250000", "setText 1 hello", "loader", "initGL"}));
    // One prototype and one instance.
    EXPECT_EQ(probe.live, 2);
    EXPECT_EQ(static_cast<ffgl::CFFGLPlugin*>(instance)->currentViewport().width, 32u);

    probe.events.clear();
    void* second = instantiate();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, instance);
    EXPECT_EQ(probe.events, (Events{"setFloat 0 0.250000", "setText 1 hello", "initGL"})) << "loaded once only";
    EXPECT_EQ(probe.loaderCalls, 1);
}

TEST_F(Dispatch, FrameBeforeConnectRunsAndConnects) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    probe.events.clear();
    // An empty structure is enough, because the probe's frame method never reads it.
    ffgl::ProcessOpenGL frame{};
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, &frame, instance), kSuccess);
    // No kConnect was sent: the dispatch makes the connection itself, and does so before the
    // frame. The second frame below finds the instance connected and logs "frame" alone.
    EXPECT_EQ(probe.events, (Events{"connect", "frame"}));
    EXPECT_TRUE(connected(instance));

    probe.events.clear();
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, &frame, instance), kSuccess);
    EXPECT_EQ(probe.events, (Events{"frame"}));

    // Without a structure nothing runs, not even the connection.
    EXPECT_EQ(callU(ffgl::kDisconnect, 0, instance), kSuccess);
    probe.events.clear();
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, nullptr, instance), kFail);
    EXPECT_TRUE(probe.events.empty());
    EXPECT_FALSE(connected(instance));
}

TEST_F(Dispatch, ConnectAndDisconnectSetTheFlag) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(connected(instance));
    EXPECT_EQ(callU(ffgl::kConnect, 0, instance), kSuccess);
    EXPECT_TRUE(connected(instance));
    EXPECT_EQ(callU(ffgl::kDisconnect, 0, instance), kSuccess);
    EXPECT_FALSE(connected(instance));
}

// Uses one connected and one idle instance to show that "disconnect" is sent only where there is a
// connection to end, and that it comes before the GL state is released.
TEST_F(Dispatch, DeinstantiateDisconnectsAConnectedInstanceFirst) {
    void* connectedOne = instantiate();
    void* idle = instantiate();
    ASSERT_TRUE(connectedOne && idle);
    ASSERT_EQ(callU(ffgl::kConnect, 0, connectedOne), kSuccess);
    probe.events.clear();
    EXPECT_EQ(deinstantiate(connectedOne), kSuccess);
    EXPECT_EQ(probe.events, (Events{"disconnect", "deinitGL", "destroy"}));
    probe.events.clear();
    EXPECT_EQ(deinstantiate(idle), kSuccess);
    EXPECT_EQ(probe.events, (Events{"deinitGL", "destroy"}));
    EXPECT_EQ(probe.live, 1);  // the prototype
}

// Every way an instantiation can go wrong leaves no instance behind.
TEST_F(Dispatch, FailedInstantiationLeavesNothing) {
    struct Case {
        Fault fault;
        const char* what;
        Events events;
    };
    // The lists show where clean-up changes. Until initGL has been called, a failure leads
    // straight to "destroy"; once it has been called, deinitGL runs first, even if initGL itself
    // failed or threw, so that GL objects made halfway can be released.
    const Case cases[] = {
        {Fault::SetFloatFails, "a default is refused", {"setFloat 0 0.250000", "destroy"}},
        {Fault::SetFloatThrows, "a float setter throws", {"setFloat 0 0.250000", "destroy"}},
        {Fault::SetTextThrows, "a text setter throws", {"setFloat 0 0.250000", "setText 1 hello", "destroy"}},
        {Fault::LoaderFails, "the entry points do not load",
         {"setFloat 0 0.250000", "setText 1 hello", "loader", "destroy"}},
        {Fault::LoaderThrows, "the loader throws", {"setFloat 0 0.250000", "setText 1 hello", "loader", "destroy"}},
        {Fault::InitFails, "GL initialisation fails",
         {"setFloat 0 0.250000", "setText 1 hello", "loader", "initGL", "deinitGL", "destroy"}},
        {Fault::InitThrows, "GL initialisation throws",
         {"setFloat 0 0.250000", "setText 1 hello", "loader", "initGL", "deinitGL", "destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh load state. Otherwise the first loader failure would block the
        // cases after it, and the GL initialisation cases would not log "loader" as they expect.
        ffgl::resetGlLoadFlagsForTesting();
        probe.fault = c.fault;
        probe.events.clear();
        EXPECT_EQ(instantiate(), nullptr);
        EXPECT_EQ(probe.events, c.events);
        EXPECT_EQ(probe.live, 1) << "only the prototype may remain";
    }
}

TEST_F(Dispatch, FailedLoadIsFinalForTheProcess) {
    probe.fault = Fault::LoaderFails;
    EXPECT_EQ(instantiate(), nullptr);
    probe.fault = Fault::None;  // a capable context now
    probe.events.clear();
    // The defaults are still applied to a new object, which is then destroyed because the earlier
    // failure is remembered. The loader is not asked again, so its count stays at 1.
    EXPECT_EQ(instantiate(), nullptr);
    EXPECT_EQ(probe.loaderCalls, 1);
    EXPECT_EQ(probe.events, (Events{"setFloat 0 0.250000", "setText 1 hello", "destroy"}));
    EXPECT_EQ(probe.live, 1);
}

// Each fault is switched on only after the instance exists, so that it strikes in the request
// under test and not during instantiation. A request that answers with a pointer turns the
// exception into null, and the others turn it into kFail.
TEST_F(Dispatch, ThrowsInsideInstanceRequestsBecomeTheirFailureAnswer) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    ffgl::ProcessOpenGL frame{};

    probe.fault = Fault::DisplayThrows;
    EXPECT_EQ(call(ffgl::kGetParameterDisplay, mixedU(0), instance).PointerValue, nullptr);
    probe.fault = Fault::GetThrows;
    EXPECT_EQ(callU(ffgl::kGetParameter, 0, instance), kFail);
    probe.fault = Fault::FrameThrows;
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, &frame, instance), kFail);
    ffgl::SetParameter set{0, ffgl::mixedF(0.5f)};
    probe.fault = Fault::SetFloatThrows;
    EXPECT_EQ(callP(ffgl::kSetParameter, &set, instance), kFail);

    // The instance is still whole.
    probe.fault = Fault::None;
    EXPECT_STREQ(static_cast<const char*>(call(ffgl::kGetParameterDisplay, mixedU(0), instance).PointerValue),
                 "shown");
    EXPECT_EQ(callP(ffgl::kProcessOpenGL, &frame, instance), kSuccess);
    EXPECT_EQ(deinstantiate(instance), kSuccess);
    EXPECT_EQ(probe.live, 1);
}

TEST_F(Dispatch, ThrowingDeinitialisationStillDestroysTheInstance) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    probe.fault = Fault::DeinitThrows;
    // The answer reports the failure, yet the object is gone: the live count below is back to the
    // prototype alone.
    EXPECT_EQ(deinstantiate(instance), kFail);
    EXPECT_EQ(probe.live, 1);
    probe.fault = Fault::None;
    EXPECT_EQ(callU(ffgl::kConnect, 0, instance), kFail) << "a destroyed instance must be refused";
}

TEST_F(Dispatch, FactoryFailureAnswersEachRequestsFailureValue) {
    for (Fault fault : {Fault::FactoryFails, Fault::FactoryThrows}) {
        SCOPED_TRACE(fault == Fault::FactoryFails ? "factory fails" : "factory throws");
        // Drops the prototype, so the requests below have to go to the failing factory instead of
        // being answered from an existing object.
        callU(ffgl::kDeinitialise, 0);
        probe.fault = fault;
        ffgl::ElementRef ref{0, 0};
        EXPECT_EQ(callU(ffgl::kInitialiseV2, 0), kFail);
        EXPECT_EQ(call(ffgl::kGetParameterName, mixedU(0)).PointerValue, nullptr);
        EXPECT_EQ(callU(ffgl::kGetParameterDefault, 0), kFail);
        EXPECT_EQ(callU(ffgl::kGetParameterType, 0), kFail);
        EXPECT_EQ(callU(ffgl::kGetNumParameterElements, 0), kFail);
        EXPECT_EQ(call(ffgl::kGetParameterElementName, mixedP(&ref)).PointerValue, nullptr);
        EXPECT_EQ(callP(ffgl::kGetParameterElementValue, &ref), kFail);
        EXPECT_EQ(callU(ffgl::kGetParameterVisibility, 0), kFail);
        EXPECT_EQ(instantiate(), nullptr);
        // Not even a prototype was built, so the count is 0 here and not the usual 1.
        EXPECT_EQ(probe.live, 0);
        // Asking again tries again.
        probe.fault = Fault::None;
        // No kInitialiseV2 is needed first: the request builds the prototype on its own and finds
        // Amount and Caption. The next round of the loop discards it again.
        EXPECT_EQ(callU(ffgl::kGetNumParameters, 0), 2u);
    }
}

TEST_F(Dispatch, NullStructureDoesNotReachTheInstance) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    probe.events.clear();
    // Each of these requests is given a null pointer in place of its structure and must fail
    // before a method of the instance is called.
    for (uint32_t code : {ffgl::kSetParameter, ffgl::kProcessOpenGL, ffgl::kSetTime, ffgl::kResize,
                          ffgl::kSetParameterElementValue, ffgl::kSetBeatInfo, ffgl::kSetHostInfo,
                          ffgl::kGetParameterEvents, ffgl::kGetParameterDisplayName})
        EXPECT_EQ(callP(code, nullptr, instance), kFail) << "code " << code;
    EXPECT_TRUE(probe.events.empty());
    // The null kResize left the viewport from instantiation, 32 by 16, in place.
    EXPECT_EQ(static_cast<ffgl::CFFGLPlugin*>(instance)->currentViewport().width, 32u);
}

// Identifiers the dispatch did not hand out, or has destroyed, are refused
// before anything is read through them.
TEST_F(Dispatch, UnknownInstanceIdentifiersAreRefused) {
    void* gone = instantiate();
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(deinstantiate(gone), kSuccess);
    // Being a valid object, it would answer if the dispatch called it, and the log or the
    // connection flag would show that. Only the dispatch's own records can tell it from an
    // instance.
    ffgl::CFFGLPlugin* decoy = new ProbePlugin();  // a real object the dispatch never handed out
    probe.events.clear();

    const hostkit::Plugin dispatch(&ffgl::dispatch);
    ffgl::ElementRef ref{0, 0};
    for (void* id : {gone, static_cast<void*>(decoy)}) {
        SCOPED_TRACE(id == gone ? "destroyed instance" : "foreign object");
        testsupport::expectInstanceRequestsRefused(dispatch, id);
        // Requests that read an instance's option records when given one.
        EXPECT_EQ(callU(ffgl::kGetNumParameterElements, 0, id), kFail);
        EXPECT_EQ(call(ffgl::kGetParameterElementName, mixedP(&ref), id).PointerValue, nullptr);
        EXPECT_EQ(callP(ffgl::kGetParameterElementValue, &ref, id), kFail);
        EXPECT_EQ(callU(ffgl::kGetParameterVisibility, 0, id), kFail);
    }
    EXPECT_TRUE(probe.events.empty());
    EXPECT_FALSE(decoy->isConnected());
    // The dispatch does not own this object, so the test deletes it, and must do so before
    // TearDown expects a live count of zero.
    delete decoy;
}

// Our request to follow the host's time: refused for an instance that is not
// ours, for a value that is neither true nor false, and by an effect that
// cannot (the probe keeps the base's answer); codes beside it stay unknown.
TEST_F(Dispatch, FollowHostTimeIsAnInstanceRequestOfOurOwn) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    probe.events.clear();
    struct Case {
        uint32_t code;
        uint32_t value;
        void* instance;
        const char* what;
    };
    // The neighbouring codes show that the request is matched exactly and not as part of a range.
    // The pointer to probe is not an instance at all, so it has to be refused by its address
    // alone.
    const Case cases[] = {
        {ffgl::kFollowHostTime, ffgl::kTrue, instance, "the probe cannot follow"},
        {ffgl::kFollowHostTime, ffgl::kFalse, instance, "nor stop following"},
        {ffgl::kFollowHostTime, 2, instance, "neither true nor false"},
        {ffgl::kFollowHostTime, ffgl::kTrue, nullptr, "no instance"},
        {ffgl::kFollowHostTime, ffgl::kTrue, &probe, "a foreign pointer"},
        {ffgl::kFollowHostTime - 1, ffgl::kTrue, instance, "the code below"},
        {ffgl::kFollowHostTime + 1, ffgl::kTrue, instance, "the code above"},
        {ffgl::kGetParameterDisplayName + 1, 0, instance, "the first code after FFGL's"},
        {0xFFFFFFFFu, 0, instance, "the largest code"},
    };
    for (const Case& c : cases) EXPECT_EQ(callU(c.code, c.value, c.instance), kFail) << c.what;
    EXPECT_TRUE(probe.events.empty());
}

// A host of ours calls instances from threads of their own: instantiations,
// requests and de-instantiations on eight threads at once, with global
// requests beside them, keep the dispatch's records whole.
TEST_F(Dispatch, InstancesOnSeveralThreadsKeepTheRecordsWhole) {
    // Eight threads with 200 rounds each make 1600 instantiations, each undone in its own round,
    // so the records grow and shrink all the time.
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // The threads only count what went wrong; the main thread checks the total after joining them.
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                ffgl::Viewport viewport{0, 0, 32, 16};
                // Goes to the dispatch directly and not through instantiate(), whose list of
                // instances has no lock. Each thread therefore has to release what it made.
                const FFMixed made = call(ffgl::kInstantiateGL, mixedP(&viewport));
                if (made.UIntValue == kFail) {
                    ++refused;
                    // A refused instantiation leaves nothing to use or release, so the rest of the
                    // round is skipped.
                    continue;
                }
                void* instance = made.PointerValue;
                const ffgl::SetParameter set{0, mixedU(ffgl::floatBits(0.5f))};
                if (callP(ffgl::kSetParameter, &set, instance) != kSuccess) ++refused;
                if (callU(ffgl::kGetNumParameterElements, 0, instance) == kFail) ++refused;
                if (callU(ffgl::kDeinstantiateGL, 0, instance) != kSuccess) ++refused;
            }
        });
    }
    // Global requests run until the last worker has finished. They expect the probe's 2 parameters
    // and a name for index 1, Caption, whatever the instances are doing.
    std::thread reader([&] {
        while (!done) {
            if (callU(ffgl::kGetNumParameters, 0) != 2) ++refused;
            if (!call(ffgl::kGetParameterName, mixedU(1)).PointerValue) ++refused;
        }
    });
    for (std::thread& t : threads) t.join();
    // Must be set after the workers are joined, so that the reader overlaps them to the end, and
    // before reader.join(), which would otherwise wait for ever.
    done = true;
    reader.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(probe.live, 1) << "only the prototype is left";
    // The threads race to be the first to instantiate, yet the loader may run just once.
    EXPECT_EQ(probe.loaderCalls, 1);
}

}  // namespace
