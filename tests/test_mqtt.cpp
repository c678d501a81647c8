// Readings on an MQTT broker from tessolctl watch: a real mosquitto with a
// password file, tqk5820-sim and tessolctl, all child processes; and the
// rules beneath (broker addresses, the id, the meta data, the options).

#include "app/CommandLine.h"
#include "config/MqttPublisher.h"
#include "platform/MqttClient.h"
#include "platform/SystemClock.h"
#include "tests/support/CsvText.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Process.h"
#include "tests/support/SimChild.h"
#include "tests/support/TopicWatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kDegrees = "\xc2\xb0" "C";

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool retained(const TopicWatch& watch, const std::string& topic)
{
    for (const SeenMessage& m : watch.messages) {
        if (m.retained && m.topic == topic)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- rules

TEST(MqttRulesTest, BrokerAddressesAndWhatIsRefused)
{
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* name;
    };
    for (const Case& c : {Case {"mqtt://broker.lab", false, "broker.lab", 1883, "broker.lab:1883"},
                          Case {"mqtts://broker.lab", true, "broker.lab", 8883, "broker.lab:8883"},
                          Case {"mqtt://127.0.0.1:1884/", false, "127.0.0.1", 1884, "127.0.0.1:1884"},
                          Case {"mqtts://[::1]:8884", true, "::1", 8884, "[::1]:8884"}}) {
        MqttAddress a;
        std::string error;
        ASSERT_TRUE(parseMqttUrl(c.url, a, error)) << c.url << ": " << error;
        EXPECT_EQ(a.tls, c.tls) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.name(), c.name) << c.url;
    }
    for (const char* bad : {"tcp://broker:1883", "broker:1883", "mqtt://", "mqtt://:1883", "mqtt://broker:0",
                            "mqtt://broker:65536", "mqtt://broker:12a", "mqtt://broker:", "mqtt://broker/tessol",
                            "mqtt://[::1", "mqtt://jane:pw@broker"}) {
        MqttAddress a;
        std::string error;
        EXPECT_FALSE(parseMqttUrl(bad, a, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    MqttAddress a;
    std::string error;
    parseMqttUrl("mqtt://jane:pw@broker", a, error);
    EXPECT_NE(error.find("TESSOL_MQTT_USERNAME"), std::string::npos) << error;
}

// Whatever else is wrong with a URL, a user name and password in it are
// never shown back: not by the rule, the window program or tessolctl.
TEST(MqttRulesTest, ALoginInARefusedUrlIsNeverEchoed)
{
    struct Case {
        const char* url;
        const char* shown;   // what the message still names, if anything
    };
    for (const Case& c : {Case {"http://jane:pw-9x@broker.lab", "not http://broker.lab"},
                          Case {"tcp://jane:pw-9x@broker.lab:1883", "not tcp://broker.lab:1883"},
                          Case {"jane:pw-9x@broker.lab", "not broker.lab"},
                          Case {"mqtt:/jane:pw-9x@broker.lab", "not broker.lab"},
                          Case {"jane:pw-9x://x@broker.lab", "not broker.lab"},
                          Case {"ws://jane:pw@9x@broker.lab", "not ws://broker.lab"},
                          Case {"mqtt://jane:pw-9x@broker.lab", ""}, Case {"mqtts://jane:pw-9x@[::1", ""}}) {
        MqttAddress a;
        std::string error;
        EXPECT_FALSE(parseMqttUrl(c.url, a, error)) << c.url;
        const CommandLine line = parseCommandLine({"--mqtt", c.url});
        EXPECT_FALSE(line.ok) << c.url;
        for (const std::string& said : {error, line.problem}) {
            EXPECT_EQ(said.find("jane"), std::string::npos) << said;
            EXPECT_EQ(said.find("pw"), std::string::npos) << said;
            EXPECT_EQ(said.find("9x"), std::string::npos) << said;
            EXPECT_NE(said.find(c.shown), std::string::npos) << said;
        }
    }
    const RunResult r = runProgram({TESSOLCTL_PATH, "--device", "/nonexistent/tty", "watch", "--mqtt",
                                    "http://jane:pw-9x@broker.lab"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("not http://broker.lab"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pw-9x"), std::string::npos) << r.err;
}

TEST(MqttRulesTest, TheIdIsTheSerialNumberOrHostLineAndUnit)
{
    struct Case {
        const char* serial;
        const char* line;
        const char* id;
    };
    for (const Case& c : {Case {"0E0A2851", "COM2", "0E0A2851"}, Case {" AB-12_x ", "COM2", "AB-12_x"},
                          Case {"0E0A/28.5", "COM2", "0E0A285"}, Case {"SN#+/ 7", "COM2", "SN7"},
                          // Nothing left, or the blank serial every new unit carries.
                          Case {"#+/.", "COM3", "lab-pc2-COM3-07"}, Case {" CALLKV ", "COM2", "lab-pc2-COM2-07"},
                          Case {"", "/dev/ttyUSB0", "lab-pc2-devttyUSB0-07"}})
        EXPECT_EQ(MqttPublisher::MakeId(c.serial, "lab-pc.2", c.line, 7), c.id) << c.serial;

    EXPECT_EQ(MqttPublisher::MetaJson(7, "COM2", "0E\"A\\2", "1.3", "lab-pc"),
              R"({"unit":7,"line":"COM2","serial":"0E\"A\\2","firmware":"1.3","host":"lab-pc"})");
}

TEST(MqttRulesTest, TheWindowProgramTakesTheBrokerOptions)
{
    CommandLine line = parseCommandLine({"--mqtt", "mqtts://broker.lab", "--mqtt-control", "--mqtt-ca=/etc/ca.pem"});
    ASSERT_TRUE(line.ok) << line.problem;
    EXPECT_EQ(line.mqttUrl, "mqtts://broker.lab");
    EXPECT_TRUE(line.mqttControl);
    EXPECT_EQ(line.mqttCaFile, "/etc/ca.pem");
    line = parseCommandLine({"--mqtt=mqtt://127.0.0.1", "--log-dir", "/tmp/x"});
    EXPECT_TRUE(line.ok && !line.mqttControl && line.logDirectory == "/tmp/x") << line.problem;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>> {
             {"--mqtt"}, {"--mqtt", "http://broker"}, {"--mqtt-control"}, {"--mqtt-ca", "/etc/ca.pem"},
             {"--mqtt", "mqtt://broker", "--mqtt-ca", "/etc/ca.pem"}, {"--mqtt", "mqtt://a", "--mqtt", "mqtt://b"},
             {"--mqtt", "mqtt://u:p@broker"}}) {
        line = parseCommandLine(bad);
        EXPECT_FALSE(line.ok) << bad.back();
        EXPECT_FALSE(line.problem.empty()) << bad.back();
    }
}

// ---------------------------------------------------------------- the client

// Serves the clients on their sockets until `done` holds or `ms` have
// passed; whether it holds.
bool serve(const std::vector<MqttClient*>& clients, const std::function<bool()>& done, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::vector<pollfd> fds;
        for (MqttClient* c : clients)
            fds.push_back({c->Socket(), static_cast<short>(POLLIN | (c->WantsWrite() ? POLLOUT : 0)), 0});
        ::poll(fds.data(), fds.size(), 20);
        for (std::size_t i = 0; i < clients.size(); ++i)
            clients[i]->Service((fds[i].revents & POLLIN) != 0);
    }
    return true;
}

bool took(std::vector<MqttMessage>& into, MqttClient& client, const std::string& payload)
{
    for (MqttMessage& m : client.TakeMessages())
        into.push_back(std::move(m));
    for (const MqttMessage& m : into) {
        if (m.payload == payload)
            return true;
    }
    return false;
}

// The pauses between attempts and the time-out of a connection the broker
// never answers follow the clock the client is given, not the wall's: 1 s
// doubling to 30 s, and 10 s.
TEST(MqttClientTest, PausesAndTheConnectTimeOutFollowTheClockItIsGiven)
{
    ManualClock clock;
    // Serves for `ms` of real time with the clock standing; the attempts that
    // ended unreached meanwhile.
    const auto failures = [&](MqttClient& client, int ms) {
        int n = 0;
        serve({&client}, [&] {
            for (const MqttEvent& e : client.TakeEvents())
                n += e.kind == MqttEvent::kUnreachable ? 1 : 0;
            return false;
        }, ms);
        return n;
    };
    MqttClient::Options options;
    options.address.host = "127.0.0.1";
    {
        Listener gone;
        options.address.port = gone.port();
    }
    MqttClient refused(options, clock);
    ASSERT_EQ(failures(refused, 300), 1);   // the first attempt at once
    for (const int pause : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
        clock.advanceMillis(pause - 1);
        EXPECT_EQ(failures(refused, 100), 0) << "tried again before the pause of " << pause << " ms";
        clock.advanceMillis(1);
        EXPECT_EQ(failures(refused, 300), 1) << "not tried again after the pause of " << pause << " ms";
    }

    // A listener that never answers the login: the connection is taken by
    // the system, and given up only when the clock says 10 s have passed.
    Listener silent;
    options.address.port = silent.port();
    MqttClient waiting(options, clock);
    EXPECT_EQ(failures(waiting, 300), 0);
    clock.advanceMillis(MqttClient::kConnectTimeoutMs);
    EXPECT_EQ(failures(waiting, 300), 0);
    clock.advanceMillis(1);
    EXPECT_EQ(failures(waiting, 300), 1);
}

// A flood of commands that the owner does not take in time: the newest
// stay, since a later command outweighs an earlier one.
TEST(MqttClientTest, AFullReceiveQueueKeepsTheNewestMessages)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttClient::Options options;
    std::string error;
    ASSERT_TRUE(parseMqttUrl(broker.url(), options.address, error));
    options.login = {MosquittoBroker::kUser, MosquittoBroker::kPassword};
    SystemClock clock;
    MqttClient sender(options, clock);
    // By name: looked up, then connected to by number.
    options.address.host = "localhost";
    MqttClient receiver(options, clock);
    ASSERT_TRUE(serve({&receiver, &sender}, [&] { return receiver.IsConnected() && sender.IsConnected(); }));
    ASSERT_TRUE(receiver.Subscribe("flood/#") && sender.Subscribe("flood/#"));
    // Both subscriptions hold once both have had a probe back.
    std::vector<MqttMessage> atReceiver, atSender;
    ASSERT_TRUE(serve({&receiver, &sender}, [&] {
        sender.Publish("flood/probe", "probe", false);
        return took(atReceiver, receiver, "probe") && took(atSender, sender, "probe");
    }));

    constexpr int kSent = MqttClient::kMaxReceived + 36;
    for (int n = 0; n < kSent; ++n)
        ASSERT_TRUE(sender.Publish("flood/n", std::to_string(n), false));
    // The sender hears its own last one back: the broker has passed them all
    // on. The receiver reads them all but nobody takes them.
    ASSERT_TRUE(serve({&receiver, &sender}, [&] { return took(atSender, sender, std::to_string(kSent - 1)); }));
    for (;;) {
        pollfd fd {receiver.Socket(), POLLIN, 0};
        if (::poll(&fd, 1, 300) <= 0)
            break;
        receiver.Service(true);
    }
    const std::vector<MqttMessage> kept = receiver.TakeMessages();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(MqttClient::kMaxReceived));
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].payload, std::to_string(kSent - MqttClient::kMaxReceived + static_cast<int>(i)));
    EXPECT_FALSE(kept.front().retained);
}

// ---------------------------------------------------------------- tessolctl watch --mqtt

class CtlMqttTest : public ::testing::Test {
protected:
    virtual bool tls() const { return false; }
    // Whether the broker keeps its retained messages across a restart.
    virtual bool keeps() const { return false; }

    void SetUp() override
    {
        dir_ = sim_.dir();
        link_ = sim_.link();
        ASSERT_TRUE(sim_.start(TQK5820_SIM_PATH, "1", {"--seed", "5"}));
        ASSERT_EQ(sim_.control("set 1 55 \"SN-47/11\""), "ok");
        broker_ = std::make_unique<MosquittoBroker>(tls(), keeps());
        ASSERT_TRUE(broker_->start()) << "mosquitto did not start (" << MOSQUITTO_PATH << ")";
        ASSERT_TRUE(topics_.start(*broker_));
    }

    void TearDown() override
    {
        watch_.stop();
        topics_.stop();
        sim_.stop();
        broker_.reset();
        std::remove((dir_ + "/stderr.txt").c_str());
    }

    std::vector<std::string> watchArgs(const std::vector<std::string>& extra, const std::string& url = "") const
    {
        std::vector<std::string> args = {TESSOLCTL_PATH, "--device", link_, "watch", "--mqtt",
                                         url.empty() ? broker_->url() : url};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    void startWatch(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(watch_.start(watchArgs(extra), broker_->loginEnv(), dir_ + "/stderr.txt"));
    }

    std::string errors() const
    {
        std::string all;
        for (const std::string& l : fileLines(dir_ + "/stderr.txt"))
            all += l + "\n";
        return all;
    }

    // Waits until the watch has said `text` on standard error.
    bool saidWithin(const std::string& text, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (errors().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // The watch's rows are read meanwhile, so its output never fills.
            watch_.readLine(50);
        }
        return true;
    }

    bool online()
    {
        return topics_.waitFor([&] { return topics_.seen(topic("online"), "true"); }, 15000);
    }

    static std::string topic(const std::string& leaf) { return "tessol/SN-4711/" + leaf; }

    std::string brokerName() const { return "MQTT broker 127.0.0.1:" + std::to_string(broker_->port()); }

    std::string dir_;
    std::string link_;
    SimChild sim_ {"mqtt"};
    std::unique_ptr<MosquittoBroker> broker_;
    TopicWatch topics_;
    BackgroundProcess watch_;
};

TEST_F(CtlMqttTest, ReadingsArriveUnderTheSerialNumberAndTheWillTakesTheUnitOffline)
{
    startWatch();
    ASSERT_TRUE(topics_.waitFor([&] {
        for (const char* leaf : {"actual", "setpoint", "te_current", "te_voltage", "output", "unit", "meta", "state"}) {
            if (!topics_.seen(topic(leaf)))
                return false;
        }
        return topics_.seen(topic("online"), "true");
    }, 15000)) << errors();
    for (const char* leaf : {"actual", "te_current", "te_voltage"})
        EXPECT_TRUE(isNumber(topics_.last(topic(leaf)))) << leaf << " " << topics_.last(topic(leaf));
    EXPECT_EQ(topics_.last(topic("setpoint")), "25.000");
    EXPECT_EQ(topics_.last(topic("output")), "off");
    EXPECT_EQ(topics_.last(topic("unit")), kDegrees);
    // Every reading in one message, with its time and unit.
    const std::string state = topics_.last(topic("state"));
    EXPECT_EQ(state.rfind("{\"time\":", 0), 0u) << state;
    EXPECT_NE(state.find(",\"unit\":\"" + kDegrees + "\",\"actual\":"), std::string::npos) << state;
    EXPECT_NE(state.find(",\"setpoint\":25.000,\"te_current\":"), std::string::npos) << state;
    EXPECT_NE(state.find(",\"output\":false,\"units\":{\"actual\":\"" + kDegrees + "\",\"setpoint\":\"" + kDegrees
                         + "\",\"te_current\":\"A\",\"te_voltage\":\"V\"}}"),
              std::string::npos) << state;
    EXPECT_EQ(topics_.last(topic("meta")), "{\"unit\":1,\"line\":\"" + link_
                                               + "\",\"serial\":\"SN-47/11\",\"firmware\":\"1.3\",\"host\":\""
                                               + hostName() + "\"}");
    EXPECT_FALSE(topics_.seen(topic("error")));
    EXPECT_NE(errors().find("tessolctl: Publishing readings to " + brokerName()), std::string::npos) << errors();

    // Whoever subscribes later gets the online flag and the meta data.
    TopicWatch late;
    ASSERT_TRUE(late.start(*broker_));
    ASSERT_TRUE(late.waitFor([&] {
        return retained(late, topic("online")) && retained(late, topic("meta")) && retained(late, topic("unit"));
    }));
    EXPECT_EQ(late.last(topic("online")), "true");

    // Gone without a word: the broker says it for the program.
    const std::size_t before = topics_.messages.size();
    watch_.kill();
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.seen(topic("online"), "false", before); }, 10000));
}

// Home Assistant finds each reading by its retained configuration, and
// gets them all again when it says it is back.
TEST_F(CtlMqttTest, DiscoveryAnnouncesEachReadingAndAgainWhenHomeAssistantIsBack)
{
    TopicWatch ha;
    ASSERT_TRUE(ha.start(*broker_, "homeassistant/#"));
    startWatch({"--mqtt-discovery"});
    const auto config = [](const std::string& reading) {
        return "homeassistant/" + std::string(reading == "output" ? "binary_sensor" : "sensor") + "/tessol_SN-4711/"
            + reading + "/config";
    };
    const std::vector<std::string> readings = {"actual", "setpoint", "te_current", "te_voltage", "output"};
    ASSERT_TRUE(ha.waitFor([&] {
        return std::all_of(readings.begin(), readings.end(), [&](const std::string& r) { return ha.seen(config(r)); });
    }, 15000)) << errors();
    EXPECT_EQ(ha.last(config("actual")),
              R"({"name":"Actual","unique_id":"tessol_SN-4711_actual","state_topic":"tessol/SN-4711/actual",)"
              R"("device_class":"temperature","unit_of_measurement":")" + kDegrees + R"(","state_class":"measurement",)"
              R"("availability_topic":"tessol/SN-4711/online","payload_available":"true",)"
              R"("payload_not_available":"false","device":{"identifiers":["tessol_SN-4711"],)"
              R"("name":"TQK-5820 SN-47/11","model":"TQK-5820","sw_version":"1.3"}})");
    EXPECT_NE(ha.last(config("te_current")).find(R"("device_class":"current","unit_of_measurement":"A")"),
              std::string::npos);
    EXPECT_NE(ha.last(config("output")).find(R"("device_class":"power","payload_on":"on","payload_off":"off")"),
              std::string::npos);
    // Retained: a Home Assistant that starts later finds them.
    TopicWatch late;
    ASSERT_TRUE(late.start(*broker_, "homeassistant/#"));
    ASSERT_TRUE(late.waitFor([&] { return retained(late, config("te_voltage")); }));

    const std::size_t from = ha.messages.size();
    ASSERT_TRUE(publishTo(*broker_, "homeassistant/status", "online"));
    EXPECT_TRUE(ha.waitFor([&] {
        return std::all_of(readings.begin(), readings.end(),
                           [&](const std::string& r) { return ha.seen(config(r), "", from); });
    }, 10000));
    // Anything else Home Assistant says sends nothing.
    const std::size_t quiet = ha.messages.size();
    ASSERT_TRUE(publishTo(*broker_, "homeassistant/status", "offline"));
    ha.waitFor([] { return false; }, 1500);
    for (const std::string& r : readings)
        EXPECT_FALSE(ha.seen(config(r), "", quiet)) << r;
}

TEST_F(CtlMqttTest, AlarmsAreRetainedAsTheActiveListAndEachChangeIsAnEvent)
{
    startWatch({"--alarm", "above=-100,major,latched"});
    ASSERT_TRUE(topics_.waitFor([&] { return topics_.last(topic("alarm")).find("actual above") != std::string::npos; },
                                15000))
        << errors();
    EXPECT_EQ(topics_.last(topic("alarm")).rfind("{\"alarms\":[{\"rule\":\"actual above\",\"severity\":\"major\","
                                                   "\"since\":", 0),
              0u) << topics_.last(topic("alarm"));
    EXPECT_NE(topics_.last(topic("alarm")).find("\"acknowledged\":false}]}"), std::string::npos);
    const std::string event = topics_.last(topic("alarm/event"));
    EXPECT_EQ(event.rfind("{\"time\":", 0), 0u) << event;
    EXPECT_NE(event.find("\"rule\":\"actual above\",\"severity\":\"major\",\"event\":\"raised\",\"value\":"),
              std::string::npos) << event;
    // Whoever subscribes later gets the active list.
    TopicWatch late;
    ASSERT_TRUE(late.start(*broker_));
    ASSERT_TRUE(late.waitFor([&] { return retained(late, topic("alarm")); }));
    EXPECT_NE(late.last(topic("alarm")).find("actual above"), std::string::npos);
}

TEST_F(CtlMqttTest, ControlWritesThroughTheDocumentAndRefusesTheRest)
{
    startWatch({"--mqtt-control"});
    ASSERT_TRUE(online()) << errors();

    ASSERT_TRUE(publishTo(*broker_, topic("setpoint/set"), "30"));
    // The instrument's own value, read back by the watch.
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.last(topic("setpoint")) == "30.000"; })) << errors();
    // A dashboard's switch says ON and OFF.
    ASSERT_TRUE(publishTo(*broker_, topic("output/set"), "ON"));
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.last(topic("output")) == "on"; })) << errors();
    ASSERT_TRUE(publishTo(*broker_, topic("output/set"), "Off"));
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.last(topic("output")) == "off"; })) << errors();

    struct Refusal {
        const char* leaf;
        const char* payload;
        const char* error;
    };
    for (const Refusal& r : {Refusal {"setpoint/set", "500", "setpoint/set 500: outside -199.9 to 199.9 \xc2\xb0" "C"},
                             Refusal {"setpoint/set", "-200", "setpoint/set -200: outside -199.9 to 199.9 \xc2\xb0" "C"},
                             Refusal {"setpoint/set", "abc", "setpoint/set: \"abc\" is not a number"},
                             Refusal {"setpoint/set", "1e2", "setpoint/set: \"1e2\" is not a number"},
                             Refusal {"output/set", "1", "output/set \"1\": on or off"},
                             Refusal {"pid/set", "3", "pid/set: unknown topic; setpoint/set and output/set are taken"}}) {
        const std::size_t from = topics_.messages.size();
        ASSERT_TRUE(publishTo(*broker_, topic(r.leaf), r.payload));
        EXPECT_TRUE(topics_.waitFor([&] { return topics_.seen(topic("error"), r.error, from); }))
            << r.leaf << " " << r.payload << ": " << topics_.last(topic("error"));
    }
    // Nothing refused went to the instrument.
    const std::size_t from = topics_.messages.size();
    ASSERT_TRUE(topics_.waitFor([&] { return topics_.payloads(topic("setpoint"), from).size() >= 2; }));
    for (const std::string& p : topics_.payloads(topic("setpoint"), from))
        EXPECT_EQ(p, "30.000");

    ASSERT_TRUE(publishTo(*broker_, topic("output/set"), "on"));
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.last(topic("output")) == "on"; }));
}

TEST_F(CtlMqttTest, WithoutControlNothingPublishedIsWritten)
{
    startWatch();
    ASSERT_TRUE(online()) << errors();
    ASSERT_TRUE(publishTo(*broker_, topic("setpoint/set"), "30"));
    ASSERT_TRUE(publishTo(*broker_, topic("output/set"), "on"));
    const std::size_t from = topics_.messages.size();
    ASSERT_TRUE(topics_.waitFor([&] { return topics_.payloads(topic("setpoint"), from).size() >= 3; }));
    for (const std::string& p : topics_.payloads(topic("setpoint"), from))
        EXPECT_EQ(p, "25.000");
    for (const std::string& p : topics_.payloads(topic("output"), from))
        EXPECT_EQ(p, "off");
    EXPECT_FALSE(topics_.seen(topic("error")));
}

// A broker that refuses the login, or is not there at all (nothing listens
// on port 1): said once, and the rows come a second apart as without one.
TEST_F(CtlMqttTest, ARefusedLoginOrAnAbsentBrokerIsSaidOnceAndTheReadingsGoOn)
{
    const struct {
        const char* name;
        std::string url;
        std::string password;
        std::string said;
        bool alone;   // nothing else said of the broker
    } cases[] = {
        {"refused", "", "not-the-password", "tessolctl: " + brokerName() + " refused the login: not authorised\n",
         false},
        {"absent", "mqtt://127.0.0.1:1", "",
         "MQTT broker 127.0.0.1:1 cannot be reached (Connection refused); trying again\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        const RunResult r = runProgram(watchArgs({"--count", "4"}, c.url), 30000,
                                       c.password.empty() ? broker_->loginEnv() : broker_->loginEnv(c.password));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(occurrences(r.err, c.said), 1) << r.err;
        if (c.alone) {
            EXPECT_EQ(occurrences(r.err, "MQTT broker"), 1) << r.err;
        }
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 6u) << r.out;   // comment, columns, 4 rows
        for (std::size_t i = 2; i < out.size(); ++i)
            EXPECT_TRUE(isNumber(fields(out[i]).at(1))) << out[i];
        // Four rows a second apart, plus start-up: retries cost the rows nothing.
        EXPECT_LT(seconds, 10.0);
    }
    topics_.take();
    EXPECT_FALSE(topics_.seen(topic("actual")));
}

TEST_F(CtlMqttTest, ABrokerStoppedAndStartedAgainGetsTheReadingsAndRetainedTopicsAgain)
{
    startWatch();
    ASSERT_TRUE(topics_.waitFor([&] { return topics_.seen(topic("actual")); }, 15000)) << errors();
    topics_.stop();
    broker_->stop();
    ASSERT_TRUE(saidWithin("tessolctl: " + brokerName() + " went away (", 10000)) << errors();
    // The instruments do not wait for the broker: a row a second.
    for (int row = 0; row < 3; ++row) {
        std::string line = watch_.readLine(3000);
        while (line.rfind("20", 0) != 0 && !line.empty())
            line = watch_.readLine(3000);
        const auto f = fields(line);
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_TRUE(isNumber(f[1])) << line;
    }
    ASSERT_TRUE(broker_->start());
    // Tried again within the pause, which has grown to a few seconds.
    ASSERT_TRUE(saidWithin(brokerName() + " is back; publishing again", 20000)) << errors();
    // Readings come again; and the broker, which kept nothing, has the
    // retained topics again for whoever subscribes.
    TopicWatch again;
    ASSERT_TRUE(again.start(*broker_));
    EXPECT_TRUE(again.waitFor([&] { return again.seen(topic("actual")); })) << errors();
    TopicWatch late;
    ASSERT_TRUE(late.start(*broker_));
    EXPECT_TRUE(late.waitFor([&] { return retained(late, topic("online")) && retained(late, topic("meta")); }));
    EXPECT_EQ(late.last(topic("online")), "true");
    EXPECT_EQ(occurrences(errors(), "went away"), 1) << errors();
    EXPECT_EQ(occurrences(errors(), "cannot be reached"), 0) << errors();
}

class CtlMqttKeptTest : public CtlMqttTest {
protected:
    bool keeps() const override { return true; }

    // The watch's set points and output states from message `from` on, once
    // at least three of each have come.
    bool readings(TopicWatch& watch, std::size_t from, std::vector<std::string>& setPoints,
                  std::vector<std::string>& outputs)
    {
        const bool came = watch.waitFor([&] {
            return watch.payloads(topic("setpoint"), from).size() >= 3 && watch.payloads(topic("output"), from).size() >= 3;
        });
        setPoints = watch.payloads(topic("setpoint"), from);
        outputs = watch.payloads(topic("output"), from);
        return came;
    }
};

// Commands a dashboard left retained on the broker come at every connection
// (start, and a broker that restarts with what it kept): never carried out,
// said once per connection on the error topic; clearing them says nothing.
TEST_F(CtlMqttKeptTest, RetainedCommandsAreNotCarriedOutAtStartNorAfterABrokerRestart)
{
    const struct {
        const char* leaf;
        const char* payload;
        const char* said;
    } kept[] = {
        {"setpoint/set", "31.1", "setpoint/set \"31.1\": retained on the broker, not carried out"},
        {"output/set", "on", "output/set \"on\": retained on the broker, not carried out"},
    };
    for (const auto& k : kept)
        ASSERT_TRUE(publishTo(*broker_, topic(k.leaf), k.payload, true));
    const auto eachSaidOnce = [&](TopicWatch& watch) {
        const bool all = watch.waitFor([&] {
            for (const auto& k : kept) {
                if (!watch.seen(topic("error"), k.said))
                    return false;
            }
            return true;
        });
        const auto said = watch.payloads(topic("error"));
        for (const auto& k : kept)
            EXPECT_EQ(std::count(said.begin(), said.end(), k.said), 1) << k.leaf;
        return all;
    };

    startWatch({"--mqtt-control"});
    ASSERT_TRUE(online()) << errors();
    ASSERT_TRUE(eachSaidOnce(topics_)) << errors();
    // A command published now is carried out.
    ASSERT_TRUE(publishTo(*broker_, topic("setpoint/set"), "27"));
    ASSERT_TRUE(topics_.waitFor([&] { return topics_.last(topic("setpoint")) == "27.000"; })) << errors();
    std::vector<std::string> setPoints, outputs;
    ASSERT_TRUE(readings(topics_, 0, setPoints, outputs));
    EXPECT_EQ(std::count(setPoints.begin(), setPoints.end(), "31.100"), 0);
    EXPECT_EQ(std::count(outputs.begin(), outputs.end(), "on"), 0);

    // The restarted broker hands the kept commands over again. The watch
    // tries again 1 s after it lost the broker; by then this watch of the
    // topics has subscribed (it has the kept meta data).
    topics_.stop();
    broker_->stop();
    ASSERT_TRUE(saidWithin(brokerName() + " went away (", 10000)) << errors();
    ASSERT_TRUE(broker_->start());
    TopicWatch after;
    ASSERT_TRUE(after.start(*broker_));
    ASSERT_TRUE(after.waitFor([&] { return retained(after, topic("meta")); }));
    ASSERT_EQ(errors().find("is back"), std::string::npos) << "reconnected before the topics were watched";
    ASSERT_TRUE(saidWithin(brokerName() + " is back; publishing again", 20000)) << errors();
    ASSERT_TRUE(eachSaidOnce(after)) << errors();
    const std::size_t from = after.messages.size();
    ASSERT_TRUE(readings(after, from, setPoints, outputs));
    EXPECT_EQ(setPoints, std::vector<std::string>(setPoints.size(), "27.000"));
    EXPECT_EQ(outputs, std::vector<std::string>(outputs.size(), "off"));

    // Cleared (an empty retained message each), then a refused command: the
    // refusal is all that is said.
    for (const auto& k : kept)
        ASSERT_TRUE(publishTo(*broker_, topic(k.leaf), "", true));
    ASSERT_TRUE(publishTo(*broker_, topic("output/set"), "1"));
    ASSERT_TRUE(after.waitFor([&] { return after.seen(topic("error"), "output/set \"1\": on or off", from); }));
    EXPECT_EQ(after.payloads(topic("error"), from), std::vector<std::string> {"output/set \"1\": on or off"});
}

class CtlMqttsTest : public CtlMqttTest {
protected:
    bool tls() const override { return true; }
};

TEST_F(CtlMqttsTest, TlsWithTheBrokersAuthorityAndNotWithoutIt)
{
    startWatch({"--mqtt-ca", broker_->caFile()});
    EXPECT_TRUE(topics_.waitFor([&] { return topics_.seen(topic("actual")) && topics_.seen(topic("online"), "true"); },
                                15000))
        << errors();

    // The system's authorities do not know the broker's certificate.
    watch_.stop();
    const RunResult r = runProgram(watchArgs({"--count", "2"}), 30000, broker_->loginEnv());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "cannot be reached (TLS handshake failed)"), 1) << r.err;
}

} // namespace
