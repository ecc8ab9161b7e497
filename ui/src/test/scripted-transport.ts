import type { PageMessage } from '../bridge/protocol';
import type { Transport, TransportHandlers } from '../bridge/transport';
import { surprise } from './surprises';

/** A transport the test drives by hand: it opens, closes and answers, and reads what the page sent. */
export class ScriptedTransport implements Transport {
  private handlers: TransportHandlers | null = null;
  private sent: PageMessage[] = [];
  isOpen = false;

  start(handlers: TransportHandlers): void {
    this.handlers = handlers;
  }

  send(text: string): void {
    if (!this.isOpen) surprise(`sent while the connection was closed: ${text}`);
    this.sent.push(JSON.parse(text) as PageMessage);
  }

  open(): void {
    this.isOpen = true;
    this.handlers!.open();
  }

  close(): void {
    this.isOpen = false;
    this.handlers!.close();
  }

  receive(message: object | string): void {
    this.handlers!.message(typeof message === 'string' ? message : JSON.stringify(message));
  }

  /** What the page sent since the last call. */
  take(): PageMessage[] {
    return this.sent.splice(0, this.sent.length);
  }
}
