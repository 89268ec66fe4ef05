// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * SocketCAN driver for the dualcan two-channel USB-to-CAN adapter.
 *
 * Copyright (C) 2026-2027 dualcan maintainers
 *
 * The adapter takes downlink packets on bulk OUT (a header byte and one to
 * four 13-byte frames; a command is a one-frame packet with header bit 7)
 * and sends 16-byte uplink records on bulk IN: CAN frames of either channel,
 * marked by three bits, and device messages (identifier bit 30). Each
 * adapter gives two CAN netdevs, dev_port 0 and 1.
 *
 * The adapter reports no transmit completion: a frame is echoed, and counted
 * in tx_packets, once the USB transfer that carried it has completed, which
 * tells that the adapter took it, not that it went out on the bus. Frames
 * still waiting or on their way when a channel goes bus-off or is stopped
 * are never echoed; they count as tx_dropped and tx_aborted_errors.
 */
#include <linux/can.h>
#include <linux/can/dev.h>
#include <linux/can/error.h>
#include <linux/can/rx-offload.h>
#include <linux/ethtool.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/net_tstamp.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/usb.h>
#include <net/devlink.h>

#include "protocol/adapter_board.h"
#include "protocol/downlink_packets.h"
#include "protocol/record_codec.h"
#include "protocol/stamp_extend.h"
#include "protocol/timing_table.h"
#include "protocol/wire_format.h"

#define DUALCAN_CHANNELS 2
#define DUALCAN_RX_URBS 16
#define DUALCAN_TX_CONTEXTS 8
#define DUALCAN_ECHO_SLOTS (DUALCAN_TX_CONTEXTS * DUALCAN_FRAMES_PER_PACKET)
#define DUALCAN_CMD_TIMEOUT_MS 1000
#define DUALCAN_IDENTIFY_TRIES 11
#define DUALCAN_IDENTIFY_WAIT_MS 50
#define DUALCAN_TX_IN_FLIGHT 2	/* packets on the wire before frames wait */
#define DUALCAN_RX_RESTARTS 5	/* restarts of the reads, each within a second */
#define DUALCAN_RX_HALTED 0	/* bit of rx_flags: bulk IN needs a clear */

static const struct can_bittiming_const dualcan_bittiming_const = {
	.name = KBUILD_MODNAME,
	.tseg1_min = 1,
	.tseg1_max = 16,
	.tseg2_min = 1,
	.tseg2_max = 8,
	.sjw_max = 4,
	.brp_min = 1,
	.brp_max = 64,
	.brp_inc = 1,
};

static const struct usb_device_id dualcan_usb_table[] = {
	{ USB_DEVICE_INTERFACE_NUMBER(DUALCAN_USB_VENDOR_ID, DUALCAN_USB_PRODUCT_ID, 0) },
	{ USB_DEVICE_INTERFACE_NUMBER(DUALCAN_USB_VENDOR_ID_2, DUALCAN_USB_PRODUCT_ID, 0) },
	{ }
};
MODULE_DEVICE_TABLE(usb, dualcan_usb_table);

struct dualcan_usb;

struct dualcan_tx_context {
	struct dualcan_channel *chan;
	struct urb *urb;
	u8 *buf;
	unsigned int index;
	unsigned int frames;
	bool busy;
};

/* The echo slot of frame k of a context's packet. */
static unsigned int dualcan_echo_slot(const struct dualcan_tx_context *ctx, unsigned int k)
{
	return ctx->index * DUALCAN_FRAMES_PER_PACKET + k;
}

struct dualcan_channel {
	struct can_priv can;	/* first: can-dev's private area */
	struct can_rx_offload offload;
	struct net_device *netdev;
	struct dualcan_usb *dev;
	unsigned int index;
	struct usb_anchor tx_anchor;
	spinlock_t tx_lock;	/* tx contexts, echo slots, tx_off */
	struct dualcan_tx_context tx[DUALCAN_TX_CONTEXTS];
	struct dualcan_tx_context *pending;	/* being filled, not submitted */
	unsigned int tx_busy;		/* contexts pending or in flight */
	unsigned int tx_in_flight;
	bool tx_off;		/* stopped or bus-off: no frame goes out */
	u8 txerr;
	u8 rxerr;
};

struct dualcan_usb {
	struct usb_device *udev;
	struct usb_interface *intf;
	unsigned int pipe_in;
	unsigned int pipe_out;
	unsigned int rx_size;	/* of a read: whole packets, whole records */
	struct usb_anchor rx_anchor;
	struct work_struct rx_work;	/* restarts the reads after an error */
	unsigned long rx_flags;
	int rx_error;		/* the error that stopped the reads */
	unsigned int rx_restarts;	/* each within a second of the last */
	unsigned long rx_restarted;	/* jiffies */
	struct work_struct halt_work;	/* clears a halted bulk OUT */
	struct mutex cmd_lock;	/* one command at a time */
	u8 *cmd_buf;
	bool gone;		/* disconnected: send nothing more */

	/* Uplink decoding, in the receive completions. */
	spinlock_t rx_lock;	/* the fields below, chan[], each can.state */
	u64 clock_us;
	u8 identity[16];
	bool ready;
	wait_queue_head_t ready_wait;
	struct dualcan_stamp_extend stamps;
	u64 read_us;		/* host time of the last read */

	struct dualcan_channel *chan[DUALCAN_CHANNELS];
};

/* ---- commands ---- */

static int dualcan_command(struct dualcan_usb *dev, unsigned int channel,
			   u32 code, u32 arg0, u32 arg1)
{
	u8 *p = dev->cmd_buf;
	u8 payload[8];
	int actual, err;

	mutex_lock(&dev->cmd_lock);
	if (READ_ONCE(dev->gone)) {
		mutex_unlock(&dev->cmd_lock);
		return -ENODEV;
	}
	dualcan_encode_command_pair(payload, arg0, arg1);
	dualcan_encode_command_packet(p, channel, code, payload);
	err = usb_bulk_msg(dev->udev, dev->pipe_out, p, DUALCAN_COMMAND_PACKET_SIZE,
			   &actual, DUALCAN_CMD_TIMEOUT_MS);
	if (err == -EPIPE) {
		/* A halt, perhaps from while no channel was up: cleared, and
		 * the command sent again.
		 */
		err = usb_clear_halt(dev->udev, dev->pipe_out);
		if (!err)
			err = usb_bulk_msg(dev->udev, dev->pipe_out, p,
					   DUALCAN_COMMAND_PACKET_SIZE, &actual,
					   DUALCAN_CMD_TIMEOUT_MS);
	}
	mutex_unlock(&dev->cmd_lock);
	if (!err && actual != DUALCAN_COMMAND_PACKET_SIZE)
		err = -EIO;
	if (err)
		dev_warn(&dev->intf->dev, "command %08x: %d\n", code, err);
	return err;
}

/* The timing value of DUALCAN_CMD_SET_TIMING: a table row, or the registers. */
static u32 dualcan_timing_value(const struct can_priv *can)
{
	const struct can_bittiming *bt = &can->bittiming;
	const struct dualcan_bit_timing timing = {
		.prescaler = bt->brp,
		.sjw = bt->sjw,
		.tseg1 = bt->prop_seg + bt->phase_seg1,
		.tseg2 = bt->phase_seg2,
	};

	return dualcan_timing_value_of_key(dualcan_timing_key_of(&timing));
}

/* Starts the channel at open (restart false) and after bus-off. Until the
 * state is ERROR_ACTIVE the adapter's reports are not applied: one sent
 * before the start is stale. The state and the transmit side change under
 * both locks, so that a bus-off reported after this stops them again.
 */
static int dualcan_start_channel(struct dualcan_channel *chan, bool restart)
{
	u32 mode = DUALCAN_CMD_MODE_NORMAL, option = DUALCAN_CMD_MODE_OPTION_DEFAULT;
	struct dualcan_usb *dev = chan->dev;
	u32 ctrlmode = chan->can.ctrlmode;
	unsigned long flags;
	int err;

	if ((ctrlmode & CAN_CTRLMODE_LISTENONLY) && (ctrlmode & CAN_CTRLMODE_LOOPBACK))
		return -EOPNOTSUPP;	/* the adapter has no such mode */
	if (ctrlmode & CAN_CTRLMODE_LISTENONLY)
		mode = DUALCAN_CMD_MODE_LISTEN_ONLY;
	if (ctrlmode & CAN_CTRLMODE_LOOPBACK) {
		mode = DUALCAN_CMD_MODE_SELF_TEST;
		option = DUALCAN_CMD_MODE_OPTION_SELF_TEST;
	}
	err = dualcan_command(dev, chan->index, DUALCAN_CMD_CHANNEL_INIT, 0, 0);
	if (!err)
		err = dualcan_command(dev, chan->index, DUALCAN_CMD_SET_MODE, mode, option);
	if (!err)
		err = dualcan_command(dev, chan->index, DUALCAN_CMD_SET_TIMING,
				      dualcan_timing_value(&chan->can), 0);
	if (err)
		return err;
	spin_lock_irqsave(&dev->rx_lock, flags);
	chan->txerr = 0;
	chan->rxerr = 0;
	chan->can.state = CAN_STATE_ERROR_ACTIVE;
	spin_lock(&chan->tx_lock);
	chan->tx_off = false;
	if (restart)
		netif_wake_queue(chan->netdev);
	else
		netif_start_queue(chan->netdev);
	spin_unlock(&chan->tx_lock);
	spin_unlock_irqrestore(&dev->rx_lock, flags);
	return 0;
}

/* ---- receive ---- */

static void dualcan_tx_abort(struct dualcan_channel *chan);

/* The record's 32-bit microsecond stamp, as applications of the library
 * see it, extended to 64 bits by the shared rule: nearest the newest stamp
 * (a record of the other channel or a time base a little older stays
 * older), after the host time since the last read, so that an idle longer
 * than a wrap keeps its wraps.
 */
static ktime_t dualcan_hwtstamp(struct dualcan_usb *dev, u64 stamp_us,
				u64 host_elapsed_us)
{
	u64 us = dualcan_stamp_extend_after(&dev->stamps,
					    lower_32_bits(stamp_us),
					    host_elapsed_us);

	return ns_to_ktime(us * NSEC_PER_USEC);
}

static void dualcan_rx_frame(struct dualcan_channel *chan, u32 word, u8 info,
			     const u8 *data, ktime_t stamp)
{
	struct net_device *netdev = chan->netdev;
	struct can_frame *cf;
	struct sk_buff *skb;

	if (!netif_running(netdev))
		return;
	skb = alloc_can_skb(netdev, &cf);
	if (!skb) {
		netdev->stats.rx_dropped++;
		return;
	}
	if (word & DUALCAN_ID_EXTENDED)
		cf->can_id = (word & CAN_EFF_MASK) | CAN_EFF_FLAG;
	else
		cf->can_id = word & CAN_SFF_MASK;
	cf->len = can_cc_dlc2len(info & DUALCAN_INFO_LENGTH_MASK);
	if (info & DUALCAN_INFO_REMOTE)
		cf->can_id |= CAN_RTR_FLAG;
	else
		memcpy(cf->data, data, cf->len);
	skb_hwtstamps(skb)->hwtstamp = stamp;
	/* rx_packets and rx_bytes are counted as rx-offload delivers it. */
	if (can_rx_offload_queue_tail(&chan->offload, skb))
		netdev->stats.rx_fifo_errors++;
}

static enum can_state dualcan_state_of(const struct dualcan_channel_status *s)
{
	if (s->s1 & DUALCAN_MSG_STATUS_S1_BUS_OFF)
		return CAN_STATE_BUS_OFF;
	if (s->s0 & DUALCAN_MSG_STATUS_S0_ERROR_PASSIVE)
		return CAN_STATE_ERROR_PASSIVE;
	if (s->s0 & DUALCAN_MSG_STATUS_S0_ERROR_WARNING)
		return CAN_STATE_ERROR_WARNING;
	return CAN_STATE_ERROR_ACTIVE;
}

/* One channel's part of DUALCAN_MSG_STATUS: state, overrun, bus error and the
 * error counters, as an error frame when any of them has news.
 */
static void dualcan_rx_status(struct dualcan_channel *chan,
			      const struct dualcan_channel_status *s, ktime_t stamp)
{
	struct net_device *netdev = chan->netdev;
	enum can_state state = dualcan_state_of(s);
	bool overrun = s->s1 & DUALCAN_MSG_STATUS_S1_OVERRUN;
	bool bus_error = s->s1 & DUALCAN_MSG_STATUS_S1_BUS_ERROR;
	struct can_frame *cf;
	struct sk_buff *skb;

	chan->rxerr = s->receive_errors;
	chan->txerr = s->transmit_errors;
	/* None applies while the channel is stopped or starting (a report
	 * from before the start), and bus-off lasts until the restart.
	 */
	if (!netif_running(netdev) || chan->can.state == CAN_STATE_STOPPED ||
	    chan->can.state == CAN_STATE_BUS_OFF)
		return;
	if (state == chan->can.state && !overrun && !bus_error)
		return;
	skb = alloc_can_err_skb(netdev, &cf);
	if (state != chan->can.state) {
		enum can_state tx = chan->txerr >= chan->rxerr ? state : 0;
		enum can_state rx = chan->txerr <= chan->rxerr ? state : 0;

		can_change_state(netdev, cf, tx, rx);
		if (state == CAN_STATE_BUS_OFF) {
			spin_lock(&chan->tx_lock);
			dualcan_tx_abort(chan);
			spin_unlock(&chan->tx_lock);
			can_bus_off(netdev);
		}
	}
	if (overrun) {
		netdev->stats.rx_over_errors++;
		netdev->stats.rx_errors++;
		if (cf) {
			cf->can_id |= CAN_ERR_CRTL;
			cf->data[1] |= CAN_ERR_CRTL_RX_OVERFLOW;
		}
	}
	if (bus_error) {
		chan->can.can_stats.bus_error++;
		netdev->stats.rx_errors++;
		if (cf)
			cf->can_id |= CAN_ERR_PROT | CAN_ERR_BUSERROR;
	}
	if (!skb) {
		netdev->stats.rx_dropped++;
		return;
	}
	cf->can_id |= CAN_ERR_CNT;
	cf->data[6] = chan->txerr;
	cf->data[7] = chan->rxerr;
	skb_hwtstamps(skb)->hwtstamp = stamp;
	if (can_rx_offload_queue_tail(&chan->offload, skb))
		netdev->stats.rx_fifo_errors++;
}

static void dualcan_rx_message(struct dualcan_usb *dev,
			       struct dualcan_channel **chan,
			       unsigned int channel, u32 word, const u8 *data,
			       ktime_t stamp)
{
	struct dualcan_channel_status status;
	int i;

	if (channel != 1)
		return;	/* no message of channel 2 concerns the driver */
	switch (word) {
	case DUALCAN_MSG_IDENTITY_LOW:
	case DUALCAN_MSG_IDENTITY_HIGH:
		memcpy(dev->identity + dualcan_identity_offset(word), data, 8);
		break;
	case DUALCAN_MSG_STATE:
		if (dualcan_state_ready(data) && !dev->ready) {
			dev->ready = true;
			wake_up(&dev->ready_wait);
		}
		break;
	case DUALCAN_MSG_STATUS:
		for (i = 0; i < DUALCAN_CHANNELS; i++) {
			if (!chan[i])
				continue;
			status = dualcan_status_of(data, i);
			dualcan_rx_status(chan[i], &status, stamp);
		}
		break;
	default:
		break;
	}
}

/* Record by record over what arrived; a trailing partial record is ignored.
 * The channels are taken once, under rx_lock, which a channel is published
 * and withdrawn under.
 */
static void dualcan_parse(struct dualcan_usb *dev, const u8 *buf, unsigned int len)
{
	struct dualcan_channel *chan[DUALCAN_CHANNELS];
	unsigned int off, i;
	unsigned long flags;
	u64 now, elapsed;

	spin_lock_irqsave(&dev->rx_lock, flags);
	for (i = 0; i < DUALCAN_CHANNELS; i++)
		chan[i] = dev->chan[i];
	now = ktime_to_us(ktime_get());
	elapsed = dev->read_us ? now - dev->read_us : 0;
	dev->read_us = now;
	for (off = 0; off + DUALCAN_UPLINK_RECORD_SIZE <= len; off += DUALCAN_UPLINK_RECORD_SIZE) {
		struct dualcan_uplink_frame f;
		unsigned int port;
		ktime_t stamp;

		/* The scheme of the latest identity, also from this read on. */
		u8 scheme = dev->identity[DUALCAN_MSG_IDENTITY_SCHEME];

		if (!dualcan_decode_record(buf + off, scheme, &dev->clock_us, &f))
			continue;
		port = dualcan_api_channel(f.channel);
		stamp = dualcan_hwtstamp(dev, f.stamp, elapsed);
		elapsed = 0;
		if (f.word & DUALCAN_ID_DEVICE_MESSAGE)
			dualcan_rx_message(dev, chan, f.channel, f.word, f.data, stamp);
		else if (chan[port])
			dualcan_rx_frame(chan[port], f.word, f.info, f.data, stamp);
	}
	for (i = 0; i < DUALCAN_CHANNELS; i++)
		if (chan[i])
			can_rx_offload_irq_finish(&chan[i]->offload);
	spin_unlock_irqrestore(&dev->rx_lock, flags);
}

static void dualcan_read_callback(struct urb *urb)
{
	struct dualcan_usb *dev = urb->context;
	int err;

	switch (urb->status) {
	case 0:
		dualcan_parse(dev, urb->transfer_buffer, urb->actual_length);
		break;
	case -ENOENT:
	case -ECONNRESET:
	case -ESHUTDOWN:
	case -ENODEV:
		return;	/* killed, or the device is gone */
	case -EPIPE:
		set_bit(DUALCAN_RX_HALTED, &dev->rx_flags);
		fallthrough;
	case -EPROTO:
	case -EILSEQ:
	case -ETIME:
	case -EOVERFLOW:
		/* Halted or failing: this read is freed, the others are
		 * killed and the endpoint read afresh by the work.
		 */
		if (!READ_ONCE(dev->gone)) {
			WRITE_ONCE(dev->rx_error, urb->status);
			schedule_work(&dev->rx_work);
		}
		return;
	default:
		dev_dbg_ratelimited(&dev->intf->dev, "bulk in: %d\n", urb->status);
		break;
	}
	if (READ_ONCE(dev->gone))
		return;
	usb_anchor_urb(urb, &dev->rx_anchor);
	err = usb_submit_urb(urb, GFP_ATOMIC);
	if (err) {
		usb_unanchor_urb(urb);
		if (err != -ENODEV && err != -ENOENT && err != -EPERM)
			dev_warn_ratelimited(&dev->intf->dev,
					     "bulk in resubmit: %d\n", err);
	}
}

static int dualcan_start_reading(struct dualcan_usb *dev);

/* Reads stopped by an error: the rest are killed first, a halted endpoint
 * is cleared, and a fresh set is submitted. An endpoint that keeps failing
 * (more than DUALCAN_RX_RESTARTS restarts, each within a second of the
 * last) or whose halt cannot be cleared is left alone.
 */
static void dualcan_rx_work(struct work_struct *work)
{
	struct dualcan_usb *dev = container_of(work, struct dualcan_usb, rx_work);
	struct device *d = &dev->intf->dev;
	int err = READ_ONCE(dev->rx_error);

	usb_kill_anchored_urbs(&dev->rx_anchor);
	if (READ_ONCE(dev->gone))
		return;
	if (dev->rx_restarts && time_before(jiffies, dev->rx_restarted + HZ))
		dev->rx_restarts++;
	else
		dev->rx_restarts = 1;
	dev->rx_restarted = jiffies;
	if (dev->rx_restarts > DUALCAN_RX_RESTARTS) {
		dev_err(d, "bulk in keeps failing (%d): reading stopped\n", err);
		return;
	}
	if (test_and_clear_bit(DUALCAN_RX_HALTED, &dev->rx_flags)) {
		err = usb_clear_halt(dev->udev, dev->pipe_in);
		if (err) {
			if (err != -ENODEV)
				dev_err(d, "bulk in clear halt: %d: reading stopped\n", err);
			return;
		}
		dev_info_ratelimited(d, "bulk in halted; cleared, reading on\n");
	} else {
		dev_warn_ratelimited(d, "bulk in: %d; reading again\n", err);
	}
	err = dualcan_start_reading(dev);
	if (err) {
		usb_kill_anchored_urbs(&dev->rx_anchor);
		/* Quiet when the device is going: its disconnect follows. */
		if (err != -ENODEV && err != -ENOENT && err != -EPERM)
			dev_err(d, "bulk in: %d: reading stopped\n", err);
	}
}

/* Clears a halted bulk OUT; the command lock keeps a command out meanwhile. */
static void dualcan_halt_work(struct work_struct *work)
{
	struct dualcan_usb *dev = container_of(work, struct dualcan_usb, halt_work);
	int err = 0;

	mutex_lock(&dev->cmd_lock);
	if (!dev->gone)
		err = usb_clear_halt(dev->udev, dev->pipe_out);
	mutex_unlock(&dev->cmd_lock);
	if (err)
		dev_warn_ratelimited(&dev->intf->dev, "bulk out clear halt: %d\n", err);
}

/* With dev->gone set: no read is in flight and the work is done. The reads
 * are killed again after the work, which may have submitted some before it
 * saw dev->gone.
 */
static void dualcan_stop_reading(struct dualcan_usb *dev)
{
	usb_kill_anchored_urbs(&dev->rx_anchor);
	cancel_work_sync(&dev->rx_work);
	usb_kill_anchored_urbs(&dev->rx_anchor);
}

/* URBs of one packet each (two of an 8-byte endpoint, so that a record is
 * never cut): a longer transfer would wait for more after a full packet
 * with no zero-length packet behind it.
 */
static int dualcan_start_reading(struct dualcan_usb *dev)
{
	int i, err;

	for (i = 0; i < DUALCAN_RX_URBS; i++) {
		struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
		u8 *buf;

		if (!urb)
			return -ENOMEM;
		buf = kmalloc(dev->rx_size, GFP_KERNEL);
		if (!buf) {
			usb_free_urb(urb);
			return -ENOMEM;
		}
		usb_fill_bulk_urb(urb, dev->udev, dev->pipe_in, buf, dev->rx_size,
				  dualcan_read_callback, dev);
		urb->transfer_flags |= URB_FREE_BUFFER;
		usb_anchor_urb(urb, &dev->rx_anchor);
		err = usb_submit_urb(urb, GFP_KERNEL);
		if (err) {
			usb_unanchor_urb(urb);
			usb_free_urb(urb);
			return err;
		}
		usb_free_urb(urb);	/* the anchor holds it */
	}
	return 0;
}

/* ---- transmit ---- */

static int dualcan_tx_submit(struct dualcan_channel *chan, struct dualcan_tx_context *ctx);

/* Frames of every packet not yet done are dropped, never echoed: at
 * bus-off the adapter sends nothing more, and can_restart() frees the echo
 * slots without tx_lock, so they are freed here, under it, and no
 * completion touches them afterwards. Nothing goes out until the channel is
 * started again. Called with tx_lock held.
 */
static void dualcan_tx_abort(struct dualcan_channel *chan)
{
	struct net_device *netdev = chan->netdev;
	unsigned int i, k;

	chan->tx_off = true;
	netif_stop_queue(netdev);
	for (i = 0; i < DUALCAN_TX_CONTEXTS; i++) {
		struct dualcan_tx_context *ctx = &chan->tx[i];

		if (!ctx->busy)
			continue;
		for (k = 0; k < ctx->frames; k++)
			can_free_echo_skb(netdev, dualcan_echo_slot(ctx, k), NULL);
		netdev->stats.tx_dropped += ctx->frames;
		netdev->stats.tx_aborted_errors += ctx->frames;
		ctx->frames = 0;	/* its completion has nothing to count */
		if (ctx == chan->pending) {
			ctx->busy = false;
			chan->tx_busy--;
			chan->pending = NULL;
		}
	}
}

/* A packet is done: the frames that waited meanwhile go out together, and
 * the queue, stopped with the last context taken, goes on. Called with
 * tx_lock held.
 */
static void dualcan_tx_release(struct dualcan_channel *chan, struct dualcan_tx_context *ctx)
{
	ctx->busy = false;
	chan->tx_busy--;
	chan->tx_in_flight--;
	if (chan->tx_off)
		return;
	if (chan->pending && chan->tx_in_flight < DUALCAN_TX_IN_FLIGHT)
		dualcan_tx_submit(chan, chan->pending);
	if (netif_queue_stopped(chan->netdev) && netif_device_present(chan->netdev))
		netif_wake_queue(chan->netdev);
}

static bool dualcan_urb_killed(int status)
{
	return status == -ENOENT || status == -ECONNRESET ||
	       status == -ESHUTDOWN || status == -ENODEV;
}

static void dualcan_write_callback(struct urb *urb)
{
	struct dualcan_tx_context *ctx = urb->context;
	struct dualcan_channel *chan = ctx->chan;
	struct net_device *netdev = chan->netdev;
	int status = urb->status;
	unsigned long flags;
	unsigned int k;

	spin_lock_irqsave(&chan->tx_lock, flags);
	for (k = 0; k < ctx->frames; k++) {
		unsigned int slot = dualcan_echo_slot(ctx, k);

		if (status) {
			can_free_echo_skb(netdev, slot, NULL);
			continue;
		}
		netdev->stats.tx_bytes += can_get_echo_skb(netdev, slot, NULL);
		netdev->stats.tx_packets++;
	}
	if (status) {
		netdev->stats.tx_dropped += ctx->frames;
		if (!dualcan_urb_killed(status))
			netdev->stats.tx_errors += ctx->frames;
	}
	dualcan_tx_release(chan, ctx);
	spin_unlock_irqrestore(&chan->tx_lock, flags);

	if (status == -EPIPE && !READ_ONCE(chan->dev->gone))
		schedule_work(&chan->dev->halt_work);
	if (status && !dualcan_urb_killed(status) && net_ratelimit())
		netdev_warn(netdev, "bulk out: %d\n", status);
}

/* Called with tx_lock held. A packet is one batch: its header carries the
 * last-of-batch bit.
 */
static int dualcan_tx_submit(struct dualcan_channel *chan, struct dualcan_tx_context *ctx)
{
	struct net_device *netdev = chan->netdev;
	unsigned int k;
	int err;

	chan->pending = NULL;
	ctx->buf[0] |= ctx->frames | DUALCAN_HEADER_LAST_OF_BATCH;
	ctx->urb->transfer_buffer_length = 1 + ctx->frames * DUALCAN_WIRE_FRAME_SIZE;
	usb_anchor_urb(ctx->urb, &chan->tx_anchor);
	err = usb_submit_urb(ctx->urb, GFP_ATOMIC);
	if (!err) {
		chan->tx_in_flight++;
		return 0;
	}
	usb_unanchor_urb(ctx->urb);
	for (k = 0; k < ctx->frames; k++)
		can_free_echo_skb(netdev, dualcan_echo_slot(ctx, k), NULL);
	netdev->stats.tx_dropped += ctx->frames;
	netdev->stats.tx_errors += ctx->frames;
	ctx->busy = false;
	chan->tx_busy--;
	/* Gone, or the interface is being unbound: its endpoint disabled
	 * (-ENOENT), or this URB still being killed by the flush of the
	 * endpoint after an earlier use completed (-EPERM). The queue stops
	 * until the channel is torn down.
	 */
	if (err == -ENODEV || err == -ENOENT || err == -ESHUTDOWN || err == -EPERM)
		netif_device_detach(netdev);
	else if (net_ratelimit())
		netdev_warn(netdev, "bulk out submit: %d\n", err);
	return err;
}

/* A frame goes out at once while fewer than DUALCAN_TX_IN_FLIGHT packets
 * are on their way; otherwise it waits in the pending packet, which goes
 * when one of them is done or when it holds four frames. The queue stops
 * when the last context is taken and no pending packet has room.
 */
static netdev_tx_t dualcan_start_xmit(struct sk_buff *skb, struct net_device *netdev)
{
	struct dualcan_channel *chan = netdev_priv(netdev);
	struct can_frame *cf = (struct can_frame *)skb->data;
	struct dualcan_tx_context *ctx;
	unsigned long flags;
	unsigned int i, k;
	u8 data[8] = { 0 };
	u32 word;
	u8 info;

	if (can_dev_dropped_skb(netdev, skb))
		return NETDEV_TX_OK;

	spin_lock_irqsave(&chan->tx_lock, flags);
	ctx = chan->pending;
	if (!ctx && !chan->tx_off) {
		for (i = 0; i < DUALCAN_TX_CONTEXTS && chan->tx[i].busy; i++)
			;
		if (!WARN_ON_ONCE(i == DUALCAN_TX_CONTEXTS)) {
			ctx = &chan->tx[i];
			ctx->busy = true;
			ctx->frames = 0;
			ctx->buf[0] = chan->index ? DUALCAN_HEADER_CHANNEL_2 : 0;
			chan->tx_busy++;
			chan->pending = ctx;
		}
	}
	if (!ctx) {
		/* Bus-off: the adapter would not send it. */
		netif_stop_queue(netdev);
		netdev->stats.tx_dropped++;
		spin_unlock_irqrestore(&chan->tx_lock, flags);
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	k = ctx->frames++;
	if (cf->can_id & CAN_EFF_FLAG)
		word = (cf->can_id & CAN_EFF_MASK) | DUALCAN_ID_EXTENDED;
	else
		word = cf->can_id & CAN_SFF_MASK;
	info = can_get_cc_dlc(cf, chan->can.ctrlmode);
	if (cf->can_id & CAN_RTR_FLAG)
		info |= DUALCAN_INFO_REMOTE;
	else
		memcpy(data, cf->data, cf->len);
	dualcan_encode_wire_frame(ctx->buf + 1 + k * DUALCAN_WIRE_FRAME_SIZE, word, info, data);
	can_put_echo_skb(skb, netdev, dualcan_echo_slot(ctx, k), 0);

	if (ctx->frames == DUALCAN_FRAMES_PER_PACKET || chan->tx_in_flight < DUALCAN_TX_IN_FLIGHT)
		dualcan_tx_submit(chan, ctx);
	if (chan->tx_busy == DUALCAN_TX_CONTEXTS && !chan->pending)
		netif_stop_queue(netdev);
	spin_unlock_irqrestore(&chan->tx_lock, flags);
	return NETDEV_TX_OK;
}

static int dualcan_alloc_tx(struct dualcan_channel *chan)
{
	struct dualcan_usb *dev = chan->dev;
	int i;

	for (i = 0; i < DUALCAN_TX_CONTEXTS; i++) {
		struct dualcan_tx_context *ctx = &chan->tx[i];

		ctx->chan = chan;
		ctx->index = i;
		ctx->urb = usb_alloc_urb(0, GFP_KERNEL);
		if (!ctx->urb)
			return -ENOMEM;
		ctx->buf = usb_alloc_coherent(dev->udev, DUALCAN_MAX_PACKET_SIZE, GFP_KERNEL,
					      &ctx->urb->transfer_dma);
		if (!ctx->buf)
			return -ENOMEM;
		usb_fill_bulk_urb(ctx->urb, dev->udev, dev->pipe_out, ctx->buf,
				  DUALCAN_MAX_PACKET_SIZE, dualcan_write_callback, ctx);
		ctx->urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
	}
	return 0;
}

static void dualcan_free_tx(struct dualcan_channel *chan)
{
	int i;

	for (i = 0; i < DUALCAN_TX_CONTEXTS; i++) {
		struct dualcan_tx_context *ctx = &chan->tx[i];

		if (ctx->buf)
			usb_free_coherent(chan->dev->udev, DUALCAN_MAX_PACKET_SIZE, ctx->buf,
					  ctx->urb->transfer_dma);
		usb_free_urb(ctx->urb);
	}
}

/* ---- netdev ---- */

static int dualcan_open(struct net_device *netdev)
{
	struct dualcan_channel *chan = netdev_priv(netdev);
	int err;

	err = open_candev(netdev);
	if (err)
		return err;
	can_rx_offload_enable(&chan->offload);
	err = dualcan_start_channel(chan, false);
	if (err) {
		can_rx_offload_disable(&chan->offload);
		close_candev(netdev);
		return err;
	}
	return 0;
}

static int dualcan_close(struct net_device *netdev)
{
	struct dualcan_channel *chan = netdev_priv(netdev);
	struct dualcan_usb *dev = chan->dev;
	unsigned long flags;

	spin_lock_irqsave(&dev->rx_lock, flags);
	chan->can.state = CAN_STATE_STOPPED;
	spin_unlock_irqrestore(&dev->rx_lock, flags);
	/* A packet still being filled never went out; none is started after. */
	spin_lock_irqsave(&chan->tx_lock, flags);
	dualcan_tx_abort(chan);
	spin_unlock_irqrestore(&chan->tx_lock, flags);
	usb_kill_anchored_urbs(&chan->tx_anchor);
	if (!READ_ONCE(dev->gone))
		dualcan_command(dev, chan->index, DUALCAN_CMD_CHANNEL_RESET, 0, 0);
	can_rx_offload_disable(&chan->offload);
	close_candev(netdev);
	return 0;
}

/* The restart after bus-off: every packet of before is done first. */
static int dualcan_set_mode(struct net_device *netdev, enum can_mode mode)
{
	struct dualcan_channel *chan = netdev_priv(netdev);

	if (mode != CAN_MODE_START)
		return -EOPNOTSUPP;
	usb_kill_anchored_urbs(&chan->tx_anchor);
	return dualcan_start_channel(chan, true);
}

static int dualcan_get_berr_counter(const struct net_device *netdev,
				    struct can_berr_counter *bec)
{
	const struct dualcan_channel *chan = netdev_priv(netdev);

	bec->txerr = chan->txerr;
	bec->rxerr = chan->rxerr;
	return 0;
}

/* Received frames carry the adapter's stamps; echoes carry none, since the
 * adapter tells nothing of when a frame went out.
 */
static int dualcan_eth_ioctl(struct net_device *netdev, struct ifreq *ifr, int cmd)
{
	struct hwtstamp_config cfg;

	switch (cmd) {
	case SIOCSHWTSTAMP:
		if (copy_from_user(&cfg, ifr->ifr_data, sizeof(cfg)))
			return -EFAULT;
		if (cfg.tx_type != HWTSTAMP_TX_OFF)
			return -ERANGE;
		if (cfg.rx_filter == HWTSTAMP_FILTER_ALL)
			return 0;
		return -ERANGE;
	case SIOCGHWTSTAMP:
		memset(&cfg, 0, sizeof(cfg));
		cfg.tx_type = HWTSTAMP_TX_OFF;
		cfg.rx_filter = HWTSTAMP_FILTER_ALL;
		if (copy_to_user(ifr->ifr_data, &cfg, sizeof(cfg)))
			return -EFAULT;
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}

static int dualcan_get_ts_info(struct net_device *netdev, struct ethtool_ts_info *info)
{
	info->so_timestamping = SOF_TIMESTAMPING_TX_SOFTWARE |
				SOF_TIMESTAMPING_RX_SOFTWARE |
				SOF_TIMESTAMPING_SOFTWARE |
				SOF_TIMESTAMPING_RX_HARDWARE |
				SOF_TIMESTAMPING_RAW_HARDWARE;
	info->phc_index = -1;
	info->tx_types = BIT(HWTSTAMP_TX_OFF);
	info->rx_filters = BIT(HWTSTAMP_FILTER_ALL);
	return 0;
}

static const struct net_device_ops dualcan_netdev_ops = {
	.ndo_open = dualcan_open,
	.ndo_stop = dualcan_close,
	.ndo_start_xmit = dualcan_start_xmit,
	.ndo_change_mtu = can_change_mtu,
	.ndo_eth_ioctl = dualcan_eth_ioctl,
};

static const struct ethtool_ops dualcan_ethtool_ops = {
	.get_ts_info = dualcan_get_ts_info,
};

/* ---- devlink: the adapter's identity ---- */

static int dualcan_devlink_info_get(struct devlink *devlink, struct devlink_info_req *req,
				    struct netlink_ext_ack *extack)
{
	const char *board_id = DEVLINK_INFO_VERSION_GENERIC_BOARD_ID;
	struct dualcan_usb *dev = devlink_priv(devlink);
	char text[9];
	int err;

	err = devlink_info_driver_name_put(req, KBUILD_MODNAME);
	if (err)
		return err;
	snprintf(text, sizeof(text), "%.8s", dev->identity + 8);
	err = devlink_info_serial_number_put(req, text);
	if (err)
		return err;
	snprintf(text, sizeof(text), "%.5s", dev->identity + DUALCAN_MSG_IDENTITY_TYPE_TEXT);
	return devlink_info_version_fixed_put(req, board_id, text);
}

static const struct devlink_ops dualcan_devlink_ops = {
	.info_get = dualcan_devlink_info_get,
};

/* ---- probe and disconnect ---- */

/* Identification requests every 50 ms until the adapter's state message. */
static int dualcan_identify(struct dualcan_usb *dev)
{
	unsigned long wait = msecs_to_jiffies(DUALCAN_IDENTIFY_WAIT_MS);
	int i, err;

	for (i = 0; i < DUALCAN_IDENTIFY_TRIES; i++) {
		err = dualcan_command(dev, 0, DUALCAN_CMD_IDENTIFY, 0, 0);
		if (err)
			return err;
		if (wait_event_timeout(dev->ready_wait, READ_ONCE(dev->ready), wait))
			return 0;
	}
	return -ENODEV;
}

static void dualcan_free_channel(struct dualcan_channel *chan)
{
	can_rx_offload_del(&chan->offload);
	dualcan_free_tx(chan);
	free_candev(chan->netdev);
}

static int dualcan_add_channel(struct dualcan_usb *dev, unsigned int index)
{
	struct dualcan_channel *chan;
	struct net_device *netdev;
	unsigned long flags;
	int err;

	netdev = alloc_candev(sizeof(*chan), DUALCAN_ECHO_SLOTS);
	if (!netdev)
		return -ENOMEM;
	chan = netdev_priv(netdev);
	chan->netdev = netdev;
	chan->dev = dev;
	chan->index = index;
	chan->tx_off = true;
	init_usb_anchor(&chan->tx_anchor);
	spin_lock_init(&chan->tx_lock);
	chan->can.clock.freq = DUALCAN_CAN_CLOCK_HZ;
	chan->can.bittiming_const = &dualcan_bittiming_const;
	chan->can.do_set_mode = dualcan_set_mode;
	chan->can.do_get_berr_counter = dualcan_get_berr_counter;
	chan->can.ctrlmode_supported = CAN_CTRLMODE_LISTENONLY | CAN_CTRLMODE_LOOPBACK;
	netdev->netdev_ops = &dualcan_netdev_ops;
	netdev->ethtool_ops = &dualcan_ethtool_ops;
	netdev->flags |= IFF_ECHO;
	netdev->dev_port = index;
	SET_NETDEV_DEV(netdev, &dev->intf->dev);

	err = dualcan_alloc_tx(chan);
	if (!err)
		err = can_rx_offload_add_manual(netdev, &chan->offload, 64);
	if (!err)
		err = register_candev(netdev);
	if (err) {
		dualcan_free_channel(chan);
		return err;
	}
	/* The receive completions see a channel only once it is registered,
	 * so a failed registration frees one that none of them has seen.
	 */
	spin_lock_irqsave(&dev->rx_lock, flags);
	dev->chan[index] = chan;
	spin_unlock_irqrestore(&dev->rx_lock, flags);
	return 0;
}

/* Each channel is withdrawn from the receive completions, then torn down. */
static void dualcan_remove_channels(struct dualcan_usb *dev)
{
	struct dualcan_channel *chan;
	unsigned long flags;
	int i;

	for (i = 0; i < DUALCAN_CHANNELS; i++) {
		spin_lock_irqsave(&dev->rx_lock, flags);
		chan = dev->chan[i];
		dev->chan[i] = NULL;
		spin_unlock_irqrestore(&dev->rx_lock, flags);
		if (!chan)
			continue;
		unregister_candev(chan->netdev);
		usb_kill_anchored_urbs(&chan->tx_anchor);
		dualcan_free_channel(chan);
	}
}

static int dualcan_probe(struct usb_interface *intf, const struct usb_device_id *id)
{
	struct usb_endpoint_descriptor *in, *out;
	struct devlink *devlink;
	struct dualcan_usb *dev;
	int err, i;

	err = usb_find_common_endpoints(intf->cur_altsetting, &in, &out, NULL, NULL);
	if (err)
		return err;
	if (!usb_endpoint_maxp(in) || !usb_endpoint_maxp(out))
		return -ENODEV;
	devlink = devlink_alloc(&dualcan_devlink_ops, sizeof(*dev), &intf->dev);
	if (!devlink)
		return -ENOMEM;
	dev = devlink_priv(devlink);
	dev->cmd_buf = kmalloc(DUALCAN_COMMAND_PACKET_SIZE, GFP_KERNEL);
	if (!dev->cmd_buf) {
		devlink_free(devlink);
		return -ENOMEM;
	}
	dev->udev = interface_to_usbdev(intf);
	dev->intf = intf;
	dev->pipe_in = usb_rcvbulkpipe(dev->udev, usb_endpoint_num(in));
	dev->pipe_out = usb_sndbulkpipe(dev->udev, usb_endpoint_num(out));
	dev->rx_size = max_t(unsigned int, usb_endpoint_maxp(in), DUALCAN_UPLINK_RECORD_SIZE);
	init_usb_anchor(&dev->rx_anchor);
	INIT_WORK(&dev->rx_work, dualcan_rx_work);
	INIT_WORK(&dev->halt_work, dualcan_halt_work);
	mutex_init(&dev->cmd_lock);
	spin_lock_init(&dev->rx_lock);
	init_waitqueue_head(&dev->ready_wait);
	dualcan_stamp_extend_init(&dev->stamps);
	usb_set_intfdata(intf, dev);

	/* Halts an earlier user left are cleared, as the host library does. */
	usb_clear_halt(dev->udev, dev->pipe_out);
	usb_clear_halt(dev->udev, dev->pipe_in);
	err = dualcan_start_reading(dev);
	if (!err)
		err = dualcan_identify(dev);
	if (err) {
		dev_err(&intf->dev, "the adapter does not identify itself: %d\n", err);
		goto fail;
	}
	for (i = 0; i < DUALCAN_CHANNELS; i++) {
		err = dualcan_add_channel(dev, i);
		if (err)
			goto fail;
	}
	devlink_register(devlink);
	dev_info(&intf->dev, "%.5s %.8s: %s and %s\n", dev->identity, dev->identity + 8,
		 dev->chan[0]->netdev->name, dev->chan[1]->netdev->name);
	return 0;

fail:
	WRITE_ONCE(dev->gone, true);
	dualcan_stop_reading(dev);
	dualcan_remove_channels(dev);
	cancel_work_sync(&dev->halt_work);
	usb_set_intfdata(intf, NULL);
	kfree(dev->cmd_buf);
	devlink_free(devlink);
	return err;
}

/* The device is gone or the driver unbinds: nothing more is sent, every URB
 * is killed and every callback has run before a netdev is freed.
 */
static void dualcan_disconnect(struct usb_interface *intf)
{
	struct dualcan_usb *dev = usb_get_intfdata(intf);

	if (!dev)
		return;
	devlink_unregister(priv_to_devlink(dev));
	mutex_lock(&dev->cmd_lock);
	WRITE_ONCE(dev->gone, true);
	mutex_unlock(&dev->cmd_lock);
	dualcan_stop_reading(dev);
	dualcan_remove_channels(dev);
	cancel_work_sync(&dev->halt_work);	/* one a last write may have queued */
	usb_set_intfdata(intf, NULL);
	kfree(dev->cmd_buf);
	devlink_free(priv_to_devlink(dev));
}

static struct usb_driver dualcan_usb_driver = {
	.name = KBUILD_MODNAME,
	.probe = dualcan_probe,
	.disconnect = dualcan_disconnect,
	.id_table = dualcan_usb_table,
};

module_usb_driver(dualcan_usb_driver);

MODULE_DESCRIPTION("SocketCAN driver for dualcan USB-to-CAN adapters");
MODULE_AUTHOR("dualcan maintainers");
MODULE_LICENSE("Dual MIT/GPL");
MODULE_VERSION(DUALCAN_USB_VERSION);
