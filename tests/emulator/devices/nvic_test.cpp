// The NVIC on its own: lines, pending bits, SEVONPEND and the refusal to
// take an exception.
#include <gtest/gtest.h>

#include "emulator/devices/interrupt_controller.h"
#include "emulator/time/event_scheduler.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

constexpr unsigned uart0_irq = 33; // bit 1 of the second word

struct Nvic : ::testing::Test {
    FakeDeviceContext context;
    EventScheduler events;
    InterruptController nvic{context, events, [] { return false; }};
};

// A line that is high makes its IRQ pending (again, after a clear); with
// SCR.SEVONPEND that is an event for WFE; enabled and pending it would be
// taken, which the model refuses by name.
TEST_F(Nvic, LinesMakeTheirIrqsPendingAndEventsWithSevonpend)
{
    EXPECT_TRUE(nvic.take_event()) << "the image starts with the event register set";
    nvic.set_line(uart0_irq, true);
    EXPECT_EQ(nvic.read(nvic_reg::ispr0 + 4).value(), 1u << 1);
    EXPECT_FALSE(nvic.take_event()) << "without SEVONPEND a pending IRQ is no event";
    nvic.events_on_pending(true);
    nvic.write(nvic_reg::icpr0 + 4, 1u << 1, all);
    EXPECT_EQ(nvic.read(nvic_reg::ispr0 + 4).value(), 1u << 1) << "a line still high makes its IRQ pending again";
    EXPECT_TRUE(nvic.take_event());
    nvic.set_line(uart0_irq, false);
    nvic.write(nvic_reg::icpr0 + 4, 1u << 1, all);
    EXPECT_EQ(nvic.read(nvic_reg::ispr0 + 4).value(), 0u);
    EXPECT_TRUE(nvic.wakes_on(uart0_irq)) << "SEVONPEND";
    nvic.events_on_pending(false);
    EXPECT_FALSE(nvic.wakes_on(uart0_irq)) << "neither enabled nor SEVONPEND";
    nvic.write(nvic_reg::iser0 + 4, 1u << 1, all);
    EXPECT_TRUE(nvic.wakes_on(uart0_irq)) << "enabled";
    EXPECT_EQ(nvic.peek(nvic_reg::iser0 + 4).value(), 1u << 1);
    EXPECT_TRUE(context.faults.empty());
    nvic.set_line(uart0_irq, true);
    ASSERT_EQ(context.faults.size(), 1u);
    EXPECT_NE(context.faults[0].find("IRQ 33"), std::string::npos) << context.faults[0];
    EXPECT_EQ(nvic.register_name(nvic_reg::icpr0 + 4), "NVIC_ICPR1");
}

} // namespace
