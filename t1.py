import can, can.interfaces.socketcand, time
a = can.Bus(interface='socketcand', host='127.0.0.1', port=29701, channel='can0')
b = can.Bus(interface='socketcand', host='127.0.0.1', port=29701, channel='can0')
c = can.Bus(interface='socketcand', host='127.0.0.1', port=29701, channel='can1')
a.send(can.Message(arbitration_id=0x123, data=[1,2,3], is_extended_id=False))
for bus,name in ((b,'b'),(c,'c'),(a,'a')):
    for i in range(5):
        m = bus.recv(1.0)
        print(name, m)
a.shutdown(); b.shutdown(); c.shutdown()
