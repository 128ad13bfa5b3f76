// The analytics capture route of the service double: it keeps every body it receives, so the
// tests can read back exactly what the page sent.
import type { IncomingMessage, ServerResponse } from "node:http";

type Handler = (req: IncomingMessage, res: ServerResponse, params: string[], body: unknown, url: URL) => void | Promise<void>;
type Route = (id: string, method: string, pattern: string, handler: Handler) => void;
type Json = (res: ServerResponse, status: number, body: unknown) => void;

export function registerCaptureRoutes(route: Route, json: Json): unknown[] {
  const captured: unknown[] = [];
  route("capture", "POST", "/capture/", (_req, res, _p, body) => {
    captured.push(body);
    json(res, 200, { status: 1 });
  });
  route("control.captures", "GET", "/__double/captures", (_req, res) => json(res, 200, { captures: captured }));
  route("control.captures.clear", "DELETE", "/__double/captures", (_req, res) => {
    captured.length = 0;
    json(res, 200, { cleared: true });
  });
  return captured;
}
