/*
 * Supplies tickers from an installed factory or, without one, a QTimer wrapper that forwards each
 * timeout as a tick.
 */
#include "gui/common/ticker.h"

TimerTicker::TimerTicker(QObject* parent) : Ticker(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &Ticker::tick);
}

void TimerTicker::start(std::chrono::milliseconds interval)
{
    m_timer.start(interval);
}

void TimerTicker::stop()
{
    m_timer.stop();
}

bool TimerTicker::isActive() const
{
    return m_timer.isActive();
}

namespace tw::gui {
namespace {

TickerFactory& factory()
{
    // Starts empty, which make_ticker() takes as the request for a TimerTicker.
    static TickerFactory current;
    return current;
}

} // namespace

std::unique_ptr<Ticker> make_ticker()
{
    if (factory())
        return factory()();
    return std::make_unique<TimerTicker>();
}

TickerFactory set_ticker_factory(TickerFactory replacement)
{
    TickerFactory previous = std::move(factory());
    // An empty replacement is stored as it is.
    factory() = std::move(replacement);
    return previous;
}

} // namespace tw::gui
