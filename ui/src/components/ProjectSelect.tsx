import type { Project } from "../lib/types";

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
