import { readableError } from "../lib/errorText";
import type { Project } from "../lib/types";

/** Why a project list could not be loaded, as the user reads it. */
export function projectsFailure(error: unknown): string {
  return readableError(error, "Could not load projects");
}

/** Why the project list could not be loaded, where the list would be; it stays until the next load. */
export function ProjectsError({ text, id }: { text: string; id?: string }) {
  return (
    <span id={id} className="text-[12px] text-accent-error" data-testid="projects-error">
      {text}
    </span>
  );
}

interface Props {
  projects: Project[];
  value: string;
  onChange: (projectId: string) => void;
  label: string;
}

/** The project choice list; its first entry stands for no project (an empty id). */
export function ProjectSelect({ projects, value, onChange, label }: Props) {
  return (
    <select className="input" aria-label={label} value={value} onChange={(event) => onChange(event.target.value)}>
      <option value="">Select a project...</option>
      {projects.map((project) => (
        <option key={project.id} value={project.id}>
          {project.name}
        </option>
      ))}
    </select>
  );
}
