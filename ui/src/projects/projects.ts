// The writer's books (the service's projects): one list per access token in the page's
// server-state cache, shared by every view that shows it, and the creation of a new one.
import { useCallback } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";

import { apiBase } from "../config/services";

export interface Project {
  id: string;
  name: string;
}

export type ProjectListStatus = "idle" | "loading" | "stale" | "error";
export type ProjectErrorKind = "connectivity" | "server";

export class ProjectRequestError extends Error {
  readonly kind: ProjectErrorKind;
  constructor(kind: ProjectErrorKind, message: string) {
    super(message);
    this.kind = kind;
  }
}

export const NOT_SIGNED_IN = "Not signed in";
export const CREATE_DID_NOT_RETURN = "Create did not return a project";

let fetcher: typeof fetch = (input, init) => fetch(input, init);

// Tests answer the requests themselves.
export function setProjectsFetch(next: typeof fetch | null): void {
  fetcher = next ?? ((input, init) => fetch(input, init));
}

// A service that stops answering must not keep the request's connection: the web view has six per
// host, and every view of the page shares them.
const PROJECTS_LIMIT_MS = 30000;

async function send(path: string, init: RequestInit): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROJECTS_LIMIT_MS);
  try {
    let response: Response;
    try {
      response = await fetcher(`${apiBase()}${path}`, { ...init, signal: abort.signal });
    } catch {
      throw new ProjectRequestError("connectivity", "network request failed");
    }
    if (!response.ok) throw new ProjectRequestError("server", `HTTP ${response.status}`);
    try {
      return await response.json();
    } catch {
      // An answer cut off by the limit is unreadable like any other.
      return undefined;
    }
  } finally {
    clearTimeout(timer);
  }
}

const isProject = (p: unknown): p is Project => {
  const v = p as Project | null;
  return !!v && typeof v === "object" && typeof v.id === "string" && typeof v.name === "string";
};

export async function fetchProjects(token: string): Promise<Project[]> {
  const body = (await send("/v1/projects", { headers: { Authorization: `Bearer ${token}` } })) as { projects?: unknown } | undefined;
  return Array.isArray(body?.projects) ? body.projects.filter(isProject) : [];
}

export async function createProjectRequest(token: string | null, name: string): Promise<Project> {
  if (!token) throw new Error(NOT_SIGNED_IN);
  const body = await send("/v1/projects", {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ name }),
  });
  if (!isProject(body)) throw new Error(CREATE_DID_NOT_RETURN);
  return { id: body.id, name: body.name };
}

export interface ProjectList {
  projects: Project[];
  status: ProjectListStatus;
  errorKind: ProjectErrorKind | null;
  createProject(name: string): Promise<Project>;
  // Fetches again and answers the list as it now is.
  refresh(): Promise<Project[]>;
  retry(): void;
}

export const projectsKey = (token: string | null) => ["projects", token] as const;

export function useProjectList(token: string | null): ProjectList {
  const queries = useQueryClient();
  const query = useQuery({
    queryKey: projectsKey(token),
    queryFn: () => fetchProjects(token as string),
    enabled: token !== null,
    // The views offer their own retry; a failed list is shown at once.
    retry: false,
  });
  const { refetch } = query;
  const createProject = useCallback(
    async (name: string) => {
      const project = await createProjectRequest(token, name);
      void queries.invalidateQueries({ queryKey: projectsKey(token) });
      return project;
    },
    [queries, token],
  );
  const refresh = useCallback(async () => {
    const answer = await refetch();
    if (answer.error) throw answer.error;
    return answer.data ?? [];
  }, [refetch]);
  const retry = useCallback(() => void refetch(), [refetch]);
  let status: ProjectListStatus = "idle";
  if (token !== null) {
    if (query.isPending) status = "loading";
    else if (query.isError) status = query.data !== undefined ? "stale" : "error";
  }
  const error = query.error;
  const errorKind = status === "error" || status === "stale" ? (error instanceof ProjectRequestError ? error.kind : "server") : null;
  return { projects: query.data ?? [], status, errorKind, createProject, refresh, retry };
}
