// The flash chip command sequences: the pin and program set-up, single write
// cycles, the stable-data and ID check, and the wait for a chip erase. The
// cartridge faults the virtual device offers run against it; the rest, and
// the exact frames and pauses, against the scripted cartridge of bus_model.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/setup.h"
#include "tests/support/bus_model.h"
#include "tests/support/fake_platform.h"
#include "flasher/console.h"
#include "tests/support/flasher_fixture.h"
#include "tests/support/sim_peer.h"
#include "tests/support/test_names.h"

using namespace std::string_literals;
using Strings = std::vector<std::string>;

namespace {

// Runs the flash command functions against a device on port 5 and compares what the host sent,
// slept and printed with exact token lists. Most tests use a scripted cartridge whose delays, busy
// counts and short reads are set on the object; the fault cases use a simulated device configured
// by options. The fixture plugs the peer in and connects first, then a test adjusts the peer, and
// only then does the call under test run. Outcomes are read from the transcript, the peer's own
// counters, and globals such as flashID and readBuffer that persist after the call.
constexpr int com = 5;
constexpr std::uint8_t pcb_with_lamps = 5;  // has the error lamp; no pause after a stop-read

const std::string unstable_message =
    "\n*** The cartridge is changing it's data when being read back.\n"
    "Please re-seat the cart and power cycle Tarnlink. ***\n";
const std::string no_response_message =
    "\n*** Flash chip doesn't appear to be responding. Please re-seat the cart and power cycle Tarnlink ***\n";
const std::string erase_timeout_message =
    "\n\n Waiting for chip erase has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try "
    "again.\n";

// Enough answers to every wait for Enter; one line each, so that a wait that
// takes more or less than a line shows in the count.
const std::string enter_lines = [] {
    std::string lines;
    for (int i = 0; i < 30; i++) lines += "x\n";
    return lines;
}();
// A line is two bytes, the x and the newline, so a console position of 18 means nine lines were
// read. An odd position would be rounded down.
int lines_consumed() { return static_cast<int>(fake::world().console_pos / 2); }

void append(Strings& to, const Strings& more) { to.insert(to.end(), more.begin(), more.end()); }

// The s suffix on the terminator matters: a plain "\0" would convert to an empty string, and the
// zero byte that ends the frame would be missing from the expected token.
Strings paced_read(const std::string& address) {
    return {"A" + address + "\0"s, "sleep 5", "R", "sleep 5", "0"};
}
// Address and data travel as two separate zero-terminated frames, each followed by its own 5 ms
// pause; the wait for the acknowledgement leaves no token here.
Strings write_cycle(const std::string& address, const std::string& data) {
    return {"F" + address + "\0"s, "sleep 5", data + "\0"s, "sleep 5"};
}
// The same three commands as in paced_read but without pauses, so a pause slipping into the erase
// poll makes the comparison fail.
Strings erase_poll(const std::string& address) { return {"A" + address + "\0"s, "R", "0"}; }

int count_of(const Strings& tokens, const std::string& token) {
    return static_cast<int>(std::count(tokens.begin(), tokens.end(), token));
}

class FlashTest : public tarnlink_test::FlasherFixture {
protected:
    void SetUp() override {
        FlasherFixture::SetUp();
        tarnlinkPcbVersion = pcb_with_lamps;
        use_cartridge(bus::method4_chip);
    }

    // Replaces the cartridge in the slot (before the code under test runs).
    void use_cartridge(bus::ChipCommands commands) {
        // The new object starts with default settings, so a test that had changed ack_delay_us or
        // a similar field must set it again after calling this.
        cart = std::make_unique<bus::Cartridge>(commands);
        // The four-byte ID is repeated to fill eight bytes: the check prints the first four and
        // stores all eight in flashID.
        cart->id = {0xBF, 0xB5, 0x01, 0xFF, 0xBF, 0xB5, 0x01, 0xFF};
        // A fresh line: the port may already be open to the previous one.
        fake::reset();
        rs232_reset_state();
        // Input and port are filled in after the reset, and connect comes last because the port
        // has to have its peer by then.
        fake::world().console_input = enter_lines;
        fake::world().ports[com] = &cart->peer;
        connect(com);
    }

    // Owns the peer that the fake port points to, so it has to stay alive for as long as the code
    // under test uses the port.
    std::unique_ptr<bus::Cartridge> cart;
};

// ---------------------------------------------------------------------------
// Pin and program set-up, write cycles

TEST_F(FlashTest, PinSetupSendsPThenThePinEachDrained) {
    gb_flash_pin_setup('W');
    EXPECT_EQ(bus::transcript(), (Strings{"P", "W"}));
    EXPECT_EQ(cart->pin, 'W');
}

struct ProgramSetupCase {
    // An int so that PrintTo writes a number; a std::uint8_t would be streamed as a character. The
    // tests cast it back for the call.
    int method;
    Strings values;  // the six hex frames, none for a method without cycles
};
void PrintTo(const ProgramSetupCase& c, std::ostream* os) { *os << "method " << c.method; }

class ProgramSetupTest : public FlashTest, public ::testing::WithParamInterface<ProgramSetupCase> {};

TEST_P(ProgramSetupTest, SendsEAndTheMethodsPrefixEachAcknowledgedBeforeTheNext) {
    // Later than the 5 ms pause, so only a real wait for "1" keeps the order.
    cart->ack_delay_us = 20'000;
    EXPECT_TRUE(gb_flash_program_setup(static_cast<std::uint8_t>(GetParam().method)));

    // For method 0 this grows to 13 tokens: E, then six frames with a 5 ms pause after each. E
    // itself has no pause after it. For method 7 it stays at E alone.
    Strings expected{"E"};
    for (const std::string& value : GetParam().values) append(expected, {value + "\0"s, "sleep 5"});
    EXPECT_EQ(bus::transcript(), expected);
    EXPECT_EQ(cart->program_setups, 1);
    EXPECT_EQ(cart->prefix.size(), GetParam().values.size());
    EXPECT_EQ(cart->frames_before_ack, 0);
    EXPECT_TRUE(cart->all_taken()) << "returned before the last acknowledgement";
    EXPECT_EQ(cart->unparsed, "");
}

// Each prefix is three address and data pairs in hex, and the third pair reuses the first address
// with a0. Methods 7 and 255 have no prefix, yet the set-up must still succeed after the bare E.
INSTANTIATE_TEST_SUITE_P(
    Methods, ProgramSetupTest,
    ::testing::Values(ProgramSetupCase{0, {"555", "aa", "2aa", "55", "555", "a0"}},
                      ProgramSetupCase{1, {"aaa", "aa", "555", "55", "aaa", "a0"}},
                      ProgramSetupCase{2, {"555", "a9", "2aa", "56", "555", "a0"}},
                      ProgramSetupCase{3, {"aaa", "a9", "555", "56", "aaa", "a0"}},
                      ProgramSetupCase{4, {"5555", "aa", "2aaa", "55", "5555", "a0"}},
                      ProgramSetupCase{5, {"7aaa", "a9", "7555", "56", "7aaa", "a0"}},
                      ProgramSetupCase{6, {"4aaa", "aa", "4555", "55", "4aaa", "a0"}},
                      ProgramSetupCase{7, {}}, ProgramSetupCase{255, {}}),
    tarnlink_test::PrintedName());

struct WriteCycleCase {
    std::uint16_t address;
    std::uint8_t data;
    // The hex digits as they go over the line, in lower case and without leading zeros: 0x0000 is
    // sent as "0" and the data byte 0x01 as "1".
    std::string address_text;
    std::string data_text;
};
void PrintTo(const WriteCycleCase& c, std::ostream* os) { *os << "F" << c.address_text << " " << c.data_text; }

class WriteCycleTest : public FlashTest, public ::testing::WithParamInterface<WriteCycleCase> {};

TEST_P(WriteCycleTest, SendsAddressFramePauseDataFramePauseThenWaitsForTheAck) {
    const WriteCycleCase& c = GetParam();
    cart->ack_delay_us = 20'000;
    EXPECT_TRUE(gb_flash_write_address_byte(c.address, c.data));

    EXPECT_EQ(bus::transcript(), write_cycle(c.address_text, c.data_text));
    // Checks the receiving side as well: the cartridge must have put the two frames together into
    // one cycle with the original numeric values.
    EXPECT_EQ(cart->cycles, (std::vector<bus::Cartridge::Cycle>{{c.address, c.data}}));
    EXPECT_TRUE(cart->all_taken()) << "returned before the acknowledgement";
}

INSTANTIATE_TEST_SUITE_P(Cycles, WriteCycleTest,
                         ::testing::Values(WriteCycleCase{0x5555, 0xAA, "5555", "aa"},
                                           WriteCycleCase{0x0000, 0xF0, "0", "f0"},
                                           WriteCycleCase{0xFFFF, 0x01, "ffff", "1"}),
                         tarnlink_test::PrintedName());

// ---------------------------------------------------------------------------
// Stable data and flash ID

// Without an acknowledgement the core says so and goes no further; the
// flasher's thin layer over it ends the run as com_wait_for_ack does.
TEST_F(FlashTest, AnUnacknowledgedIdCycleStopsTheCheckWithoutAWordOrAnEnd) {
    cart->ack_delay_us = 60'000'000;  // far past the 200,000 empty polls
    FlashIdCheck check;
    const auto core = run([&] { check = gb_check_flash_id(4, no_report); });
    // The failure is reported only through this field. An empty exit_status means that the
    // function returned normally instead of ending the run.
    EXPECT_FALSE(check.acknowledged);
    EXPECT_FALSE(core.exit_status.has_value());
    EXPECT_EQ(core.out, "");
    EXPECT_EQ(cart->error_lamps, 0);
    Strings expected;
    // The ten stability reads come before any write cycle, so they are complete even when the very
    // first cycle gets no answer.
    for (int read = 0; read < 10; read++) {
        append(expected, paced_read("0"));
        expected.push_back("sleep 50");
    }
    append(expected, write_cycle("5555", "aa"));
    EXPECT_EQ(bus::transcript(), expected);  // nothing after the cycle that went unanswered

    // A fresh cartridge and log for the second half; the delay is set again because the
    // replacement comes with the default one.
    use_cartridge(bus::method4_chip);
    cart->ack_delay_us = 60'000'000;
    const auto flasher = run([] { gb_check_change_flash_id(4); });
    EXPECT_EQ(flasher.exit_status, 1);
    EXPECT_EQ(flasher.out,
              "\n\nWriting has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n");
    EXPECT_EQ(cart->error_lamps, 1);
}


// Pins the whole conversation of a successful check: ten stability reads at address 0, three
// autoselect cycles, a pause, one read of the ID, the reset cycle, and the address put back to 0.
TEST_F(FlashTest, IdCheckSendsEveryFrameAndPauseInOrder) {
    const auto out = run([] { gb_check_change_flash_id(4); });

    Strings expected;
    for (int read = 0; read < 10; read++) {
        append(expected, paced_read("0"));
        expected.push_back("sleep 50");
    }
    append(expected, write_cycle("5555", "aa"));
    append(expected, write_cycle("2aaa", "55"));
    append(expected, write_cycle("5555", "90"));
    // This 50 ms follows the 5 ms that ends the last autoselect cycle and comes before the ID
    // read; the two must remain separate tokens.
    expected.push_back("sleep 50");
    append(expected, paced_read("0"));
    append(expected, write_cycle("0", "f0"));
    // Two pauses of 5 ms stand in a row here, one ending the reset cycle and one of its own. The
    // address is then set to 0 without a read after it.
    append(expected, {"sleep 5", "A0\0"s, "sleep 5"});
    EXPECT_EQ(bus::transcript(), expected);

    // The bytes are printed in upper case hex without padding, so 0x01 appears as 0x1.
    EXPECT_EQ(out.out, "Flash ID: 0xBF,0xB5,0x1,0xFF\n");
    EXPECT_EQ(flashID, (std::array<std::uint8_t, 8>{0xBF, 0xB5, 0x01, 0xFF, 0xBF, 0xB5, 0x01, 0xFF}));
    EXPECT_FALSE(cart->in_id_mode) << "left the chip in ID mode";
    EXPECT_EQ(lines_consumed(), 0);
    EXPECT_EQ(cart->unparsed, "");
}

// A change past the first eight bytes is not a change the check looks at.
TEST_F(FlashTest, IdCheckIgnoresChangesPastByteSeven) {
    // Byte 8 is the first one outside the comparison. Both bytes take values that depend on the
    // number of the read, so a comparison reaching further would see a change and print a warning.
    cart->distort = [](bus::Block& b, int read) {
        b[8] = static_cast<std::uint8_t>(read);
        b[63] = static_cast<std::uint8_t>(read * 3);
    };
    const auto out = run([] { gb_check_change_flash_id(4); });
    EXPECT_EQ(out.out, "Flash ID: 0xBF,0xB5,0x1,0xFF\n");
    EXPECT_EQ(lines_consumed(), 0);
    EXPECT_EQ(cart->error_lamps, 0);
}

// The virtual device, with the host's bytes in the call log for the
// transcript.
class LoggedSimPeer : public fake::SimPeer {
public:
    using SimPeer::SimPeer;
    // Logs the bytes before handing them on, so that a command stands in the call log ahead of
    // anything the device does in response.
    void receive(const std::uint8_t* bytes, std::size_t size, std::uint64_t now) override {
        bus::log_host_bytes(bytes, size);
        SimPeer::receive(bytes, size, now);
    }
};

using Id = std::array<std::uint8_t, 8>;
constexpr std::uint8_t sim_fill = 0x3C;  // the cartridge's contents, every byte

// One device configuration and what the host must make of it. The name also becomes the name of
// the test, so it may hold only letters and digits.
struct SimIdCase {
    const char* name;
    sim::Options options;
    int unstable_messages;
    bool no_response;
    std::string id_line;
    Id flash_id;
};

// Sets the fill before applying the change, so that a case could still override it. The parameter
// is a plain function pointer, which means that the lambdas passed in cannot capture anything.
sim::Options sim_options(void (*change)(sim::Options&)) {
    sim::Options o;
    o.fill = sim_fill;
    change(o);
    return o;
}

class SimIdCheckTest : public tarnlink_test::FlasherFixture, public ::testing::WithParamInterface<SimIdCase> {
protected:
    void SetUp() override {
        FlasherFixture::SetUp();
        tarnlinkPcbVersion = pcb_with_lamps;
        dev = &attach<LoggedSimPeer>(com, GetParam().options);
        connect(com);
        // What the flasher does before the check: 5 V, power, bus mode, pin.
        set_mode(protocol::cmd_5v);
        delay_ms(500);
        tarn_cart_power_up();
        set_mode(protocol::cmd_gb_mode);
        gb_flash_pin_setup(protocol::flash_write_pin);
        fake::world().console_input = enter_lines;
    }

    // The device's state once the bytes on the line have reached it.
    const sim::Device::State& settled() {
        // Moves the fake clock on by 1 ms and then brings the device up to that time, so bytes
        // still under way are taken in before the state is read. Every call therefore costs a
        // little virtual time.
        fake::advance_us(1000);
        dev->device().advance(fake::now_us());
        return dev->state();
    }

    // Refers to the peer that attach created in SetUp; the fixture class does not delete it
    // through this pointer.
    LoggedSimPeer* dev = nullptr;
};

void PrintTo(const SimIdCase& c, std::ostream* os) { *os << c.name; }

TEST_P(SimIdCheckTest, WarnsOncePerFaultAndWaitsForEnterEachTime) {
    const SimIdCase& c = GetParam();
    // An assertion rather than an expectation, since the results below mean nothing if power, bus
    // mode or pin are not set.
    ASSERT_TRUE(settled().power && settled().bus_mode && settled().flash_pin == protocol::flash_write_pin);
    // Drops what SetUp sent, so that the transcript below holds the check alone.
    fake::world().calls.clear();
    const auto out = run([] { gb_check_change_flash_id(4); });

    std::string expected_out;
    for (int i = 0; i < c.unstable_messages; i++) expected_out += unstable_message;
    expected_out += c.id_line;
    if (c.no_response) expected_out += no_response_message;
    EXPECT_EQ(out.out, expected_out);
    EXPECT_FALSE(out.exit_status.has_value());
    EXPECT_EQ(flashID, c.flash_id);

    // Each warning goes with one error lamp command and one line of Enter: nine of each for
    // ChangesOnEveryRead, one for DeadChip, none for StableData.
    const int messages = c.unstable_messages + (c.no_response ? 1 : 0);
    EXPECT_EQ(lines_consumed(), messages);
    EXPECT_EQ(settled().error_lamp, messages > 0);
    // The table is indexed by the command character; the cast keeps the index from going negative
    // where char is signed.
    EXPECT_EQ(dev->counters().commands[static_cast<unsigned char>(protocol::cmd_error_led)],
              static_cast<std::uint64_t>(messages));

    // Whatever the outcome, the chip reads its contents again and the
    // address is 0; the no-response warning comes only after that.
    EXPECT_FALSE(dev->device().chip().in_id_mode());
    EXPECT_EQ(dev->state().address, 0u);
    const Strings tokens = bus::transcript();
    Strings tail = write_cycle("0", "f0");
    append(tail, {"sleep 5", "A0\0"s, "sleep 5"});
    if (c.no_response) tail.push_back("?");
    // Guards the iterator arithmetic below: with fewer tokens than the tail has, the subtraction
    // would reach before the beginning of the list.
    ASSERT_GE(tokens.size(), tail.size());
    EXPECT_EQ(Strings(tokens.end() - static_cast<long>(tail.size()), tokens.end()), tail);
    EXPECT_EQ(dev->counters().frames_nonconforming, 0u);
    EXPECT_EQ(dev->counters().junk_dropped, 0u);
}

const std::string chip_id_line = "Flash ID: 0xBF,0xB5,0x1,0xFF\n";
// What is printed when the ID read returns the contents: four times the fill byte.
const std::string contents_id_line = "Flash ID: 0x3C,0x3C,0x3C,0x3C\n";
constexpr Id contents_id = {sim_fill, sim_fill, sim_fill, sim_fill, sim_fill, sim_fill, sim_fill, sim_fill};

// Ten reads leave nine that can differ from an earlier one, hence nine warnings for a device that
// changes each time. When autoselect has no effect, the ID read returns the same bytes as the
// stability reads; that equality triggers the no-response warning, and flashID still receives
// those bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimIdCheckTest,
    ::testing::Values(
        SimIdCase{"StableData", sim_options([](sim::Options&) {}), 0, false, chip_id_line, sim::default_flash_id},
        SimIdCase{"ChangesOnEveryRead", sim_options([](sim::Options& o) { o.fault_unstable_always = true; }), 9,
                  false, chip_id_line, sim::default_flash_id},
        SimIdCase{"ChangesOnceAtReadFive", sim_options([](sim::Options& o) { o.fault_unstable_at_read = 5; }), 1,
                  false, chip_id_line, sim::default_flash_id},
        SimIdCase{"IgnoresAutoselect", sim_options([](sim::Options& o) { o.fault_no_autoselect = true; }), 0, true,
                  contents_id_line, contents_id},
        SimIdCase{"DeadChip", sim_options([](sim::Options& o) { o.fault_dead_chip = true; }), 0, true,
                  contents_id_line, contents_id},
        // The printed bytes equal the contents, yet byte 5 tells them apart.
        SimIdCase{"IdDiffersOnlyInBytesFourToSeven",
                  sim_options([](sim::Options& o) {
                      o.flash_id = {sim_fill, sim_fill, sim_fill, sim_fill, sim_fill, 0x3D, sim_fill, sim_fill};
                  }),
                  0, false, contents_id_line, {sim_fill, sim_fill, sim_fill, sim_fill, sim_fill, 0x3D, sim_fill, sim_fill}}),
    [](const ::testing::TestParamInfo<SimIdCase>& info) { return std::string(info.param.name); });

struct IdMethodCase {
    int method;
    bus::ChipCommands chip;
    // Where the ID has to be read; the ten stability reads before it use address 0 whatever the
    // method.
    std::uint32_t id_address;
    std::vector<bus::Cartridge::Cycle> cycles;  // autoselect, then the reset
    bool no_response;
};
void PrintTo(const IdMethodCase& c, std::ostream* os) { *os << "method " << c.method; }

class IdMethodTest : public FlashTest, public ::testing::WithParamInterface<IdMethodCase> {};

TEST_P(IdMethodTest, ReadsTheIdAndResetsWhereTheMethodSays) {
    const IdMethodCase& c = GetParam();
    // Replaces the cartridge from SetUp with one that has this method's autoselect commands. It
    // must come before id_address is set, which would otherwise be lost with the old object.
    use_cartridge(c.chip);
    cart->id_address = c.id_address;
    const auto out = run([&] { gb_check_change_flash_id(static_cast<std::uint8_t>(c.method)); });

    EXPECT_EQ(cart->cycles, c.cycles);
    // Eleven reads in all. For method 6 the list is ten zeros and then 0x4000.
    std::vector<std::uint32_t> addresses(10, 0);
    addresses.push_back(c.id_address);
    EXPECT_EQ(cart->read_addresses, addresses);
    EXPECT_EQ(out.out.find(no_response_message) != std::string::npos, c.no_response) << out.out;
    EXPECT_FALSE(cart->in_id_mode);
    EXPECT_EQ(cart->unparsed, "");
}

// The address of the reset cycle does not always follow the ID address: method 5 reads the ID at 0
// but resets at 0x7000, while method 6 uses 0x4000 for both.
INSTANTIATE_TEST_SUITE_P(
    Methods, IdMethodTest,
    ::testing::Values(
        IdMethodCase{4, bus::method4_chip, 0, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}, {0x0000, 0xF0}}, false},
        IdMethodCase{5, {0x7AAA, 0xA9, 0x7555, 0x56}, 0,
                     {{0x7AAA, 0xA9}, {0x7555, 0x56}, {0x7AAA, 0x90}, {0x7000, 0xF0}}, false},
        IdMethodCase{6, {0x4AAA, 0xAA, 0x4555, 0x55}, 0x4000,
                     {{0x4AAA, 0xAA}, {0x4555, 0x55}, {0x4AAA, 0x90}, {0x4000, 0xF0}}, false},
        // No autoselect cycles: the chip keeps showing its contents.
        IdMethodCase{7, bus::method4_chip, 0, {{0x0000, 0xF0}}, true},
        IdMethodCase{255, bus::method4_chip, 0, {{0x0000, 0xF0}}, true}),
    tarnlink_test::PrintedName());

// ---------------------------------------------------------------------------
// Erase wait

class EraseWaitTest : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        // An erased chip reads 0xFF, so a poll succeeds as soon as the busy count has run out. The
        // tests that need other contents overwrite single bytes afterwards.
        cart->contents.fill(0xFF);
        currAddr = 0;
    }
};

struct BusyCase {
    int busy_polls;
    // One more than the busy polls, because the poll that finds the chip erased prints a dot too.
    int dots;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.busy_polls << " busy polls"; }

class EraseBusyTest : public EraseWaitTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(EraseBusyTest, PollsUntilByteZeroReadsFFPausingOnlyAfterBusyPolls) {
    const BusyCase& c = GetParam();
    cart->busy_reads = c.busy_polls;
    readBuffer[0] = 0xFF;  // left from before: must not end the wait unpolled
    const auto out = run([&] { wait_for_flash_chip_erase_ff(); });

    EXPECT_FALSE(out.exit_status.has_value());
    EXPECT_EQ(out.out, std::string(static_cast<std::size_t>(c.dots), '.'));
    Strings expected;
    // Only a busy poll is followed by the 500 ms pause. With two busy polls the list is poll,
    // pause, poll, pause, poll, and the wait returns straight after the last one.
    for (int poll = 0; poll < c.busy_polls; poll++) {
        append(expected, erase_poll("0"));
        expected.push_back("sleep 500");
    }
    append(expected, erase_poll("0"));
    EXPECT_EQ(bus::transcript(), expected);
    EXPECT_EQ(readBuffer[0], 0xFF);
}

// 239 busy polls is the longest erase that still succeeds: the 240th poll finds 0xFF and prints
// the 240th dot. One more busy poll would run into the timeout.
INSTANTIATE_TEST_SUITE_P(Polls, EraseBusyTest,
                         ::testing::Values(BusyCase{0, 1}, BusyCase{1, 2}, BusyCase{2, 3}, BusyCase{239, 240}),
                         tarnlink_test::PrintedName());

struct TimeoutCase {
    std::uint8_t pcb;
    bool lamp;
};
// The conversion to int makes the code print as a number instead of a character.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << "PCB " << int{c.pcb}; }

class EraseTimeoutTest : public EraseWaitTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(EraseTimeoutTest, GivesUpAfterThe240thPollAndItsPause) {
    const TimeoutCase& c = GetParam();
    tarnlinkPcbVersion = c.pcb;
    // More busy polls than the wait will ever make, so that only its own limit can end it.
    cart->busy_reads = INT_MAX;
    const auto out = run([&] { wait_for_flash_chip_erase_ff(); });

    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.out, std::string(240, '.') + erase_timeout_message);
    EXPECT_EQ(cart->reads, 240);
    const Strings tokens = bus::transcript();
    // As many pauses as polls, so even the last failed poll is followed by its 500 ms before the
    // wait gives up.
    EXPECT_EQ(count_of(tokens, "sleep 500"), 240);
    // The order at the end is the last pause, then the lamp where the device has one, then the
    // exit. The Enter it waits for leaves no token and is checked through the line count.
    Strings tail{"sleep 500"};
    if (c.lamp) tail.push_back("?");
    tail.push_back("exit 1");
    ASSERT_GE(tokens.size(), tail.size());
    EXPECT_EQ(Strings(tokens.end() - static_cast<long>(tail.size()), tokens.end()), tail);
    EXPECT_EQ(cart->error_lamps, c.lamp ? 1 : 0);
    EXPECT_EQ(lines_consumed(), 1);
    // 240 pauses of half a second, and the polls themselves cost little.
    EXPECT_GE(fake::now_us(), 120'000'000u);
    EXPECT_LT(fake::now_us(), 121'000'000u);
}

// Codes 5 and 89 get the lamp command. Codes 4 and 90, directly outside that pair, must time out
// in the same way but without it.
INSTANTIATE_TEST_SUITE_P(Devices, EraseTimeoutTest,
                         ::testing::Values(TimeoutCase{5, true}, TimeoutCase{89, true}, TimeoutCase{90, false},
                                           TimeoutCase{4, false}),
                         tarnlink_test::PrintedName());

TEST_F(EraseWaitTest, ADeviceThatStopsSendingNeverEndsTheWaitEarly) {
    cart->mute = true;
    // A leftover 0xFF would look like an erased chip. It has to be gone after the call, as the
    // check for 0 below shows, or a silent device would pass for a finished erase.
    readBuffer[0] = 0xFF;
    const auto out = run([] { wait_for_flash_chip_erase_ff(); });

    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.out, std::string(240, '.') + erase_timeout_message);
    EXPECT_EQ(cart->reads, 240);
    EXPECT_EQ(readBuffer[0], 0);
    // Every poll was short: each flushed the console and waited for the rest.
    EXPECT_EQ(fake::world().console_discards, 240);
    // Two pauses per poll: one waiting for the missing bytes and one because the poll counts as
    // busy, so 240 polls give 480.
    EXPECT_EQ(count_of(bus::transcript(), "sleep 500"), 480);
}

struct ShortReadCase {
    const char* name;
    std::uint8_t byte0;
    // The first byte of the late part: bytes 0 to 9 come at once, so this one ends up at
    // readBuffer[0] when the rest arrives.
    std::uint8_t byte10;
    bool rest_arrives;
    Strings transcript;
};
void PrintTo(const ShortReadCase& c, std::ostream* os) { *os << c.name; }

class EraseShortReadTest : public EraseWaitTest, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(EraseShortReadTest, TheLateReadLandsAtByteZeroAndDecides) {
    const ShortReadCase& c = GetParam();
    cart->contents[0] = c.byte0;
    cart->contents[10] = c.byte10;
    // Ten bytes at once; the rest, if at all, after the block read has given
    // up (200 ms of empty polls) and before the 500 ms pause has ended.
    cart->prompt_bytes = 10;
    if (c.rest_arrives) cart->rest_after_us = 300'000;
    // Only the first read is cut short; from the second poll on the cartridge sends full blocks
    // again.
    cart->after_read = [this](int) { cart->prompt_bytes = protocol::block_size; };

    const auto out = run([] { wait_for_flash_chip_erase_ff(); });

    EXPECT_FALSE(out.exit_status.has_value());
    EXPECT_EQ(bus::transcript(), c.transcript);
    EXPECT_EQ(fake::world().console_discards, 1);
    // Only in this case does the late part end the wait and stay in the buffer: 54 bytes, the
    // block of 64 less the ten sent at once. Otherwise nothing came late or a second poll has
    // overwritten it.
    if (c.rest_arrives && c.byte10 == 0xFF) {
        EXPECT_TRUE(std::equal(readBuffer.begin(), readBuffer.begin() + 54, cart->contents.begin() + 10));
    }
}

const Strings short_then_done = {"A0\0"s, "R", "0", "discard console input", "sleep 500"};
// The first 500 ms waits for the late bytes; the second is the normal pause after a busy poll, and
// a complete poll follows it.
const Strings short_then_busy_then_done = {"A0\0"s, "R", "0", "discard console input", "sleep 500",
                                           "sleep 500", "A0\0"s, "R", "0"};

// In the first case byte 0 is 0x00, but the late 0xFF replaces it and ends the wait. In the second
// the late 0x00 replaces 0xFF, so another poll is needed, which then reads 0xFF at byte 0. In the
// third nothing replaces the 0xFF that came with the first ten bytes, so the short block is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Recovery, EraseShortReadTest,
    ::testing::Values(ShortReadCase{"EleventhByteErased", 0x00, 0xFF, true, short_then_done},
                      ShortReadCase{"EleventhByteBusyOverridesByteZero", 0xFF, 0x00, true,
                                    short_then_busy_then_done},
                      ShortReadCase{"NothingLateShortBlockDecides", 0xFF, 0x00, false, short_then_done}),
    [](const ::testing::TestParamInfo<ShortReadCase>& info) { return std::string(info.param.name); });

TEST_F(EraseWaitTest, PollsTheAddressItIsGivenAndReportsEachPoll) {
    cart->busy_reads = 2;
    std::vector<int> polls;
    // The lambda captures nothing and so converts to a function pointer; the vector reaches it
    // through the context pointer. A total of 0 goes with every report, since the number of polls
    // is not known beforehand.
    const Report report{&polls, [](void* context, Stage stage, int done, int total) {
                            EXPECT_EQ(stage, Stage::erase_poll);
                            EXPECT_EQ(total, 0);
                            static_cast<std::vector<int>*>(context)->push_back(done);
                        }};
    bool erased = false;
    const auto out = run([&] { erased = wait_for_flash_chip_erase(0x1234, report); });

    EXPECT_TRUE(erased);
    EXPECT_EQ(out.out, "");  // the core prints nothing
    // The count starts at 1 and includes the final, successful poll.
    EXPECT_EQ(polls, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cart->read_addresses, (std::vector<std::uint32_t>{0x1234, 0x1234, 0x1234}));
    Strings expected = erase_poll("1234");
    expected.push_back("sleep 500");
    append(expected, erase_poll("1234"));
    expected.push_back("sleep 500");
    append(expected, erase_poll("1234"));
    EXPECT_EQ(bus::transcript(), expected);
}

TEST_F(EraseWaitTest, TheCoreGivesUpWithoutAWordOrAnEnd) {
    cart->busy_reads = INT_MAX;
    // Starts as true so that the expectation below holds only if the call really returned false.
    bool erased = true;
    const auto out = run([&] { erased = wait_for_flash_chip_erase(0, no_report); });

    EXPECT_FALSE(erased);
    EXPECT_FALSE(out.exit_status.has_value());
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(cart->reads, 240);
    EXPECT_EQ(cart->error_lamps, 0);
    EXPECT_EQ(lines_consumed(), 0);
}

}  // namespace
